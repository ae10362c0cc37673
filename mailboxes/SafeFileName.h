#pragma once

#include <string>

namespace fervane::mailboxes {

// A mailbox name made fit to be one file name inside a folder: "%", "/" and
// control characters (NUL included) are written as "%XX", and the names "."
// and ".." as "%2E" and "%2E%2E". Names without these characters stay as they
// are, and two different names never give the same file name.
std::string SafeFileName(const std::string& name);

}  // namespace fervane::mailboxes
