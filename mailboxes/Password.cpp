/*
 * Turns passwords into their stored hexadecimal form and back. LoadPassword decides by the
 * characters of the value whether it is scrambled or plain text, and only a scrambled one goes
 * through UnscramblePassword.
 */
#include "mailboxes/Password.h"

#include "support/host/IniDocument.h"

#include <algorithm>

namespace fervane::mailboxes {
namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string ScramblePassword(const std::string& password)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string stored;
    stored.reserve(password.size() * 2);
    for (std::size_t i = 0; i < password.size(); ++i) {
        // The sums wrap modulo 256, which keeps the step reversible. "AA" becomes "4933": 0x41 +
        // 0x4D = 0x8E, masked 0x49; then 0x41 - 0x4D wraps to 0xF4, masked 0x33.
        unsigned char c = static_cast<unsigned char>(password[i]);
        // Positions count from 1: the first character is at an odd position.
        c = static_cast<unsigned char>(i % 2 == 0 ? c + kPasswordOffset : c - kPasswordOffset);
        c ^= kPasswordMask;
        stored += digits[c >> 4];
        stored += digits[c & 0xF];
    }
    return stored;
}

std::string UnscramblePassword(const std::string& stored)
{
    std::string password;
    password.reserve(stored.size() / 2);
    for (std::size_t pair = 0; pair + 1 < stored.size(); pair += 2) {
        int high = HexValue(stored[pair]);
        int low = HexValue(stored[pair + 1]);
        // One bad digit makes the whole value plain text; characters decoded so far are discarded.
        if (high < 0 || low < 0)
            return stored;
        // Undoes the steps in reverse order, mask before offset: 0x49 gives 0x8E, then 0x41.
        unsigned char c = static_cast<unsigned char>((high << 4 | low) ^ kPasswordMask);
        c = static_cast<unsigned char>((pair / 2) % 2 == 0 ? c - kPasswordOffset : c + kPasswordOffset);
        password += static_cast<char>(c);
    }
    return password;
}

std::string LoadPassword(const host::IniDocument& doc, std::string_view section, std::string_view key,
                         const std::string& fallback)
{
    std::string raw;
    // Only a missing key yields the fallback; a key with an empty value does not.
    if (!doc.FindRaw(section, key, raw))
        return fallback;
    // The scrambled form is hexadecimal only; blanks around it are the file's.
    const std::string trimmed = doc.ReadString(section, key, "");
    const bool scrambled = !trimmed.empty()
        && std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return HexValue(c) >= 0; });
    if (scrambled)
        return UnscramblePassword(trimmed);
    return host::IniDocument::CutRead(raw);
}

}  // namespace fervane::mailboxes
