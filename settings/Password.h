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
//
// A scrambled value is written behind the mark "{scrambled}", so that a
// password typed into the file in plain text that happens to consist of
// hexadecimal digits (a PIN, "deadbeef", ...) is never mistaken for a
// scrambled one. Values written before the mark existed are bare digits;
// such a value is still taken as scrambled, but only when it reads back
// exactly: unscrambled to printable text that scrambles to the very same
// digits. Anything else is plain text.
namespace fervane::settings {

inline constexpr unsigned char kPasswordMask = 0xC7;    // M
inline constexpr unsigned char kPasswordOffset = 0x4D;  // K
inline constexpr const char* kScrambledMark = "{scrambled}";

// The mark followed by two upper-case hexadecimal digits per byte; empty
// for an empty password.
std::string ScramblePassword(const std::string& password);
// The password a stored value stands for: behind the mark, the digits
// unscrambled; unmarked digits of the older form as said above; any other
// value is a password typed in plain text and comes back unchanged.
std::string UnscramblePassword(const std::string& stored);
// The password a key of the configuration holds: the one in the keyring
// for a reference to it (settings/KeyringPasswords.h), the scrambled form, or one
// typed in plain text with every character after the "=", blanks included.
// `fallback` when the key is missing.
std::string LoadPassword(const host::IniDocument& doc, std::string_view section, std::string_view key,
                         const std::string& fallback = {});

}  // namespace fervane::settings
