/*
 * Parses and formats integers and offers small text helpers that work byte by byte. The functions
 * keep no state of their own and report bad input through their result. TryStrToInt does the real
 * parsing, with HexDigit for the hexadecimal form, and StrToIntDef wraps it for callers that have
 * a fallback.
 */
#include "support/host/Convert.h"

#include <cctype>

namespace fervane::host {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads blanks, a sign, a base prefix and digits in that order, then checks the range. The
// caller's value is written only on success. Trailing blanks make the text invalid, because every
// character after the prefix must be a digit.
bool TryStrToInt(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Catches empty text, a lone sign and a bare "$" or "0x". A single "0" never takes the prefix
    // branch and is read as decimal.
    if (i >= text.size())
        return false;
    std::uint64_t magnitude = 0;
    std::size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        int d = hex ? HexDigit(text[i]) : (std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : -1);
        if (d < 0)
            return false;
        // The previous magnitude is at most 0xFFFFFFFF, so one more digit cannot overflow 64 bits.
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(d);
        // Stop before the accumulator can overflow; the bounds below decide.
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    if (digits == 0)
        return false;
    std::int64_t result;
    if (hex) {
        // Eight hex digits are a 32-bit pattern: $FFFFFFFF is -1.
        result = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        // The sign applies after the bit pattern is read: "-$FFFFFFFF" gives 1, while "-$80000000"
        // would be 2147483648 and is refused.
        if (negative)
            result = -result;
        if (result > INT32_MAX || result < INT32_MIN)
            return false;
    } else {
        // Negated in 64 bits, so "-2147483648" is accepted although 2147483648 itself does not
        // fit.
        result = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        if (result > INT32_MAX || result < INT32_MIN)
            return false;
    }
    value = static_cast<std::int32_t>(result);
    return true;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback)
{
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

std::string IntToStr(std::int64_t value)
{
    return std::to_string(value);
}

std::string Trim(std::string_view text)
{
    std::size_t begin = 0, end = text.size();
    // Text made only of blanks moves begin up to end and gives an empty string.
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string Printable(std::string_view text)
{
    std::string shown(text);
    // Bytes from 0x80 up stay, so UTF-8 letters survive, and the length does not change.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F can
    // be.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string LowerAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

}  // namespace fervane::host
