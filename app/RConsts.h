#pragma once

// Fixed texts of the logs. The header lines of every log file are in
// mailboxes/LogFile.h, since the mailbox logs write them too.
namespace fervane::app {

inline constexpr const char* kErrorLogName = "error.log";
inline constexpr const char* kErrorLogTitle = "ERRORS :";

}  // namespace fervane::app
