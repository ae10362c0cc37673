#include "mailboxes/Password.h"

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
        if (high < 0 || low < 0)
            return stored;
        unsigned char c = static_cast<unsigned char>((high << 4 | low) ^ kPasswordMask);
        c = static_cast<unsigned char>((pair / 2) % 2 == 0 ? c - kPasswordOffset : c + kPasswordOffset);
        password += static_cast<char>(c);
    }
    return password;
}

}  // namespace fervane::mailboxes
