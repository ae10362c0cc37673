#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Integer conversions with the rules the settings rely on: decimal with an
// optional sign, or hexadecimal after "$" or "0x"; leading blanks allowed,
// nothing after the number; the value must fit 32 bits (hexadecimal up to
// eight digits, taken as the bit pattern of a signed number).
namespace fervane::host {

bool TryStrToInt(std::string_view text, std::int32_t& value);
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);
std::string IntToStr(std::int64_t value);

// ASCII-only helpers shared by the profile file and the settings.
std::string Trim(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view text);
// `text` with every control character (and DEL) shown as "?", for a log line.
std::string Printable(std::string_view text);
// The value of one hexadecimal digit (either case), -1 for any other character.
int HexDigit(char c);

}  // namespace fervane::host
