/*
 * Turns text into the forms an IMAP command line can carry. FolderName decodes UTF-8 strictly and
 * writes the name in modified UTF-7, which is printable ASCII; AString then gives it bare or
 * quoted, as FormOf finds. Nothing here keeps state between calls, but Quoted and AString do not
 * refuse line breaks or NUL, so such text has to be ruled out beforehand, for which
 * HasLineBreakOrNul serves.
 */
#include "imap/ImapCommands.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace fervane::imap {
namespace {

// ATOM-CHAR of RFC 3501: no atom-specials ("(){ %*\"\\]" and controls).
bool AtomChar(unsigned char c)
{
    if (c <= 0x20 || c >= 0x7f)
        return false;
    // A name with one of these is still usable, but goes out quoted. "&" is allowed, so an encoded
    // folder name can stay an atom.
    switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']': return false;
    default: return true;
    }
}

// The code points of UTF-8 text; false when it is not valid UTF-8.
bool DecodeUtf8(std::string_view text, std::vector<std::uint32_t>& out)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xe0) == 0xc0 && c >= 0xc2) {
            extra = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its continuation bytes are
        // read.
        if (i + static_cast<std::size_t>(extra) >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((b & 0xc0) != 0x80)
                return false;
            // For C3 BC the lead byte gives 3, and (3 << 6) | 0x3c is 0xfc, U+00FC.
            cp = (cp << 6) | (b & 0x3f);
        }
        // Overlong forms, surrogates and what lies beyond Unicode.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff))
            || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// The modified base64 of RFC 3501 5.1.3: "," for "/", no padding.
std::string ModifiedBase64(const std::vector<std::uint8_t>& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const std::uint8_t b : bytes) {
        bits = (bits << 8) | b;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kDigits[(bits >> count) & 0x3f];
        }
    }
    // Leftover bits are filled with zeros on the right: 00 FC gives A, P and the bits 1100, which
    // become 110000, so "APw".
    if (count > 0)
        out += kDigits[(bits << (6 - count)) & 0x3f];
    return out;
}

}  // namespace

std::string TagOf(unsigned number)
{
    char text[16];
    // Four digits at least: 7 gives A0007, 12345 gives A12345.
    std::snprintf(text, sizeof text, "A%04u", number);
    return text;
}

bool HasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

TStringForm FormOf(std::string_view text)
{
    // Empty text is no atom: it must be sent as "" or the argument would be missing.
    bool atom = !text.empty();
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || c == 0 || c == '\r' || c == '\n')
            return TStringForm::Literal;
        atom = atom && AtomChar(c);
    }
    return atom ? TStringForm::Atom : TStringForm::Quoted;
}

std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string AString(std::string_view text)
{
    return FormOf(text) == TStringForm::Atom ? std::string(text) : Quoted(text);
}

std::optional<std::string> FolderName(std::string_view utf8)
{
    std::vector<std::uint32_t> points;
    if (!DecodeUtf8(utf8, points))
        return std::nullopt;
    std::string out;
    std::vector<std::uint8_t> pending;  // UTF-16BE of the run being encoded
    // Neighbouring characters outside printable ASCII share one encoded run, closed when a
    // printable one follows or the name ends: "Entwürfe" becomes "Entw&APw-rfe".
    auto flush = [&] {
        if (pending.empty())
            return;
        out += '&' + ModifiedBase64(pending) + '-';
        pending.clear();
    };
    for (const std::uint32_t cp : points) {
        if (cp < 0x20 || cp == 0x7f)
            return std::nullopt;
        if (cp < 0x7f) {
            flush();
            out += cp == '&' ? std::string("&-") : std::string(1, static_cast<char>(cp));
            continue;
        }
        auto unit = [&](std::uint32_t u) {
            pending.push_back(static_cast<std::uint8_t>(u >> 8));
            pending.push_back(static_cast<std::uint8_t>(u & 0xff));
        };
        // UTF-16 needs two units here: U+1F600 leaves 0xf600, which gives d83d and de00.
        if (cp >= 0x10000) {
            unit(0xd800 + ((cp - 0x10000) >> 10));
            unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            unit(cp);
        }
    }
    flush();
    return out;
}

}  // namespace fervane::imap
