#pragma once

#include <string>
#include <string_view>

namespace fervane::host {
class IniDocument;
}

// The scrambling of stored passwords: each character shifted by an offset
// (added at odd positions, subtracted at even ones), masked, and written as
// two upper-case hexadecimal digits. It keeps a password from being read at
// a glance; it is not encryption.
namespace fervane::mailboxes {

inline constexpr unsigned char kPasswordMask = 0xC7;    // M
inline constexpr unsigned char kPasswordOffset = 0x4D;  // K

std::string ScramblePassword(const std::string& password);
// A stored value that is not all hexadecimal pairs is a password typed in
// plain text and comes back unchanged; a last single character is ignored.
std::string UnscramblePassword(const std::string& stored);
// The password a key of the configuration holds: the scrambled form, or one
// typed in plain text with every character after the "=", blanks included.
// `fallback` when the key is missing.
std::string LoadPassword(const host::IniDocument& doc, std::string_view section, std::string_view key,
                         const std::string& fallback = {});

}  // namespace fervane::mailboxes
