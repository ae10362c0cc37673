/*
 * Builds each login message as raw bytes and encodes it as the last step, so its NUL and ^A
 * separators travel as printable ASCII. OffersMechanism splits a capability line into words and
 * compares them through SameWord. No state is kept between calls.
 */
#include "net/SaslAuth.h"

#include <cctype>

namespace fervane::net {

namespace {

bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // toupper needs a value in the range of unsigned char; a negative char would be undefined
    // behaviour.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string EncodeBase64(std::string_view bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of three bytes gives four characters: for 4 bytes, (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46 and so "TWFu".
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
            | static_cast<unsigned char>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over; the missing ones count as zero bits and "=" fills the group:
    // "M" gives "TQ==", "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string SaslPlain(std::string_view user, std::string_view password)
{
    std::string message;
    // Added as a character, since the literal "\0" would append nothing.
    message += '\0';
    message += user;
    message += '\0';
    message += password;
    return EncodeBase64(message);
}

std::string SaslXOAuth2(std::string_view user, std::string_view token)
{
    std::string message = "user=";
    message += user;
    // The literal is split because a hex escape takes every hex digit that follows: "\x01auth"
    // would begin with the byte 0x1A.
    message += "\x01" "auth=Bearer ";
    message += token;
    message += "\x01\x01";
    return EncodeBase64(message);
}

std::string SaslOAuthBearer(std::string_view user, std::string_view token, std::string_view host, unsigned port)
{
    // "," and "=" in the user name are escaped as the gs2 header asks.
    std::string name;
    // One pass over the input, so the "=" of an inserted "=2C" is not escaped again: "a,b" becomes
    // "a=2Cb".
    for (const char c : user) {
        if (c == ',')
            name += "=2C";
        else if (c == '=')
            name += "=3D";
        else
            name += c;
    }
    std::string message = "n,a=" + name + ",\x01" "host=";
    message += host;
    message += "\x01" "port=" + std::to_string(port) + "\x01" "auth=Bearer ";
    message += token;
    message += "\x01\x01";
    return EncodeBase64(message);
}

bool OffersMechanism(std::string_view line, std::string_view mechanism)
{
    // Words are separated by blanks; "AUTH=PLAIN" (an old form) counts too.
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '='))
            ++i;
        std::size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '=')
            ++end;
        // Only whole words match: "PLAIN" is not found in "XPLAIN". Blanks at the end of the line
        // leave an empty word, which must not match an empty mechanism.
        if (end > i && SameWord(line.substr(i, end - i), mechanism))
            return true;
        i = end;
    }
    return false;
}

}  // namespace fervane::net
