/*
 * Turns passwords into their stored text and back, and reads one from the configuration.
 * Scrambling is a reversible shift and mask of each byte, so UnscrambleDigits must mirror
 * ScrambleDigits step by step. LoadPassword tries a keyring reference first, then the scrambled
 * forms, and last takes the value as plain text. Printable and a second scrambling guard the
 * unmarked form, where plain text and digits look alike.
 */
#include "settings/Password.h"

#include "settings/KeyringPasswords.h"
#include "support/host/Convert.h"
#include "support/host/IniDocument.h"

#include <string_view>

namespace fervane::settings {
namespace {

// The two hexadecimal digits per byte without the mark.
std::string ScrambleDigits(const std::string& password)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string stored;
    stored.reserve(password.size() * 2);
    for (std::size_t i = 0; i < password.size(); ++i) {
        // Results wrap modulo 256. "ab" gives 0x61 + 0x4D = 0xAE, masked 0x69, then 0x62 - 0x4D =
        // 0x15, masked 0xD2, so "69D2" is stored.
        unsigned char c = static_cast<unsigned char>(password[i]);
        // Positions count from 1: the first character is at an odd position.
        c = static_cast<unsigned char>(i % 2 == 0 ? c + kPasswordOffset : c - kPasswordOffset);
        c ^= kPasswordMask;
        stored += digits[c >> 4];
        stored += digits[c & 0xF];
    }
    return stored;
}

// The bytes behind hexadecimal digits (either case, an even number of
// them); false when any pair is no hexadecimal number.
bool UnscrambleDigits(std::string_view digits, std::string& password)
{
    if (digits.size() % 2 != 0)
        return false;
    password.clear();
    password.reserve(digits.size() / 2);
    for (std::size_t pair = 0; pair + 1 < digits.size(); pair += 2) {
        int high = host::HexDigit(digits[pair]);
        int low = host::HexDigit(digits[pair + 1]);
        // The password may be left half filled here; UnscramblePassword ignores it on false.
        if (high < 0 || low < 0)
            return false;
        // The mask comes off before the shift, the reverse of the order in which they were
        // applied; pair / 2 is the byte's index.
        unsigned char c = static_cast<unsigned char>((high << 4 | low) ^ kPasswordMask);
        c = static_cast<unsigned char>((pair / 2) % 2 == 0 ? c - kPasswordOffset : c + kPasswordOffset);
        password += static_cast<char>(c);
    }
    return true;
}

// Text a person could have typed as a password: valid UTF-8 without
// control characters.
bool Printable(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned int code = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // Smallest code point for each sequence length, so an overlong form is refused: C1 81
        // decodes to 0x41, below 0x80. Surrogates and the control characters 0x80 to 0x9F are
        // refused too.
        static const unsigned int lowest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            (code >= 0x80 && code < 0xA0))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string ScramblePassword(const std::string& password)
{
    if (password.empty())
        return {};
    return kScrambledMark + ScrambleDigits(password);
}

std::string UnscramblePassword(const std::string& stored)
{
    std::string password;
    const std::string_view mark(kScrambledMark);
    // The mark with no digits behind it falls through; its 11 characters are an odd number, so it
    // comes back as plain text.
    if (stored.size() > mark.size() && std::string_view(stored).substr(0, mark.size()) == mark) {
        if (UnscrambleDigits(std::string_view(stored).substr(mark.size()), password))
            return password;
        return stored;
    }
    // The older, unmarked form: only where it reads back exactly.
    if (UnscrambleDigits(stored, password) && Printable(password) && ScrambleDigits(password) == stored)
        return password;
    return stored;
}

std::string LoadPassword(const host::IniDocument& doc, std::string_view section, std::string_view key,
                         const std::string& fallback)
{
    std::string raw;
    if (!doc.FindRaw(section, key, raw))
        return fallback;
    // The scrambled forms hold no blanks; blanks around them are the file's.
    const std::string trimmed = doc.ReadString(section, key, "");
    // Checked before unscrambling, which would hand the reference back as if it were a typed
    // password.
    if (trimmed == kKeyringMark)
        return ReadKeyringPassword(section, key);
    const std::string password = UnscramblePassword(trimmed);
    // Unscrambled text is half as long as its digits, so for a value that is not empty an equal
    // result means nothing was unscrambled.
    if (password != trimmed)
        return password;
    return host::IniDocument::CutRead(raw);
}

}  // namespace fervane::settings
