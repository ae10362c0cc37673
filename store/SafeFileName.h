#pragma once

#include <cstddef>
#include <string>

namespace fervane::store {

// The longest name SafeFileName gives, so that the name with an extension
// and a temporary suffix still fits a file name (255 bytes).
inline constexpr std::size_t kMaxSafeFileName = 200;

// A mailbox name made fit to be one file name inside a folder: "%", "/" and
// control characters (NUL included) are written as "%XX", and the names "."
// and ".." as "%2E" and "%2E%2E". Names without these characters stay as they
// are, and two different names never give the same file name. A result longer
// than kMaxSafeFileName is cut and ends in "%~" and 16 hexadecimal digits of a
// hash of the whole name (two such names meet only if their hashes do).
std::string SafeFileName(const std::string& name);

}  // namespace fervane::store
