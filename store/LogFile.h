#pragma once

#include "support/host/Files.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace fervane::host {
class TFStream;
}

// What every log file shares: the header at the top of a new file and the
// opener that writes it.
namespace fervane::store {

// The three header lines of every new log file (without line ends).
const std::array<std::string, 3>& LogHeader();

// The text shown when a log file cannot be opened, and its language key.
inline constexpr const char* kCantCreateLogKey = "sCantCreateLog";
inline constexpr const char* kCantCreateLogText = "Unable to open LOG file!";

// Shows the failure of OpenLogFile ("Unable to open LOG file!" in the user's
// language). The program sets a reporter (a message box, printed when
// headless); without one the text goes to standard error.
using TLogFailureReporter = std::function<void(const std::string& text)>;
void SetLogFailureReporter(TLogFailureReporter reporter);

// Opens or creates a log file: nothing when `stream` already holds one; else
// a stream for `path` is made and the file opened (created when missing). On
// failure `stream` stays empty and the failure is reported. An empty file
// first gets the header lines and `title`, each followed by CR LF.
// The stream's file calls go through `io`.
void OpenLogFile(std::unique_ptr<host::TFStream>& stream, const std::string& path, const std::string& title,
                 const host::TIoTable& io = host::Io());

}  // namespace fervane::store
