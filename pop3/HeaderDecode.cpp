/*
 * Turns the encoded text of received mail into plain bytes, and header text into UTF-8. A header
 * line goes from HeaderValue to DecodeHeaderWords, which has DecodeWord undo the Q or B form of a
 * word and ConvertToUtf8 change its character set. DecodeBase64Line keeps nothing between calls,
 * while a TQuotedLineDecoder holds soft-broken text in FPending and so must see its lines in
 * order. QuotedParameter picks a parameter out of a header line without decoding it.
 */
#include "pop3/HeaderDecode.h"

#include "support/host/Convert.h"

#include <iconv.h>

#include <cerrno>
#include <cctype>
#include <vector>

namespace fervane::pop3 {

namespace {

// Gives -1 for anything but a hex digit; callers test both digits for this before they combine
// them into a byte.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "A" is 0, so a character outside the alphabet needs -1 to be told apart; "=" gives -1 too, and
// DecodeBase64Line handles it before asking here.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 have where char is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && host::SameText(text.substr(0, prefix.size()), prefix);
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0)
{
    if (needle.size() > text.size())
        return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i)
        if (StartsWithNoCase(text.substr(i), needle))
            return i;
    return std::string_view::npos;
}

// Q form of RFC 2047: "_" is a space, "=XX" a byte; a broken escape stays.
std::string DecodeQ(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // "=21" gives 2 * 16 + 1 = 33, the byte "!"; the loop then steps over both digits.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// One encoded word at `pos` ("=?"): on success its decoded UTF-8 text and the
// position after its "?=".
bool DecodeWord(std::string_view text, size_t pos, std::string& decoded, size_t& end)
{
    size_t q1 = text.find('?', pos + 2);
    if (q1 == std::string_view::npos || q1 == pos + 2)
        return false;
    if (q1 + 2 >= text.size() || text[q1 + 2] != '?')
        return false;
    char letter = Lower(text[q1 + 1]);
    if (letter != 'q' && letter != 'b')
        return false;
    // The search starts behind the "?" that follows the letter, or a payload beginning with "="
    // would look like the end. In "=?utf-8?Q?=41?=" q1 is 7, the payload runs from 10 to 12 and
    // `end` becomes 15.
    size_t close = text.find("?=", q1 + 3);
    if (close == std::string_view::npos)
        return false;
    std::string_view charset = text.substr(pos + 2, q1 - pos - 2);
    std::string_view payload = text.substr(q1 + 3, close - q1 - 3);
    // An encoded word may not contain a space, so such text is left as written.
    if (payload.find(' ') != std::string_view::npos)
        return false;
    if (size_t star = charset.find('*'); star != std::string_view::npos)
        charset = charset.substr(0, star);  // RFC 2231 language suffix
    std::string bytes;
    if (letter == 'q')
        bytes = DecodeQ(payload);
    else
        DecodeBase64Line(payload, bytes);
    // A failed conversion has not touched `bytes`, so the unconverted bytes can still be handed on
    // and the word counts as decoded.
    if (!ConvertToUtf8(charset, bytes, decoded))
        decoded = std::move(bytes);
    end = close + 2;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool ConvertToUtf8(std::string_view charset, std::string_view bytes, std::string& out)
{
    // iconv_open needs a terminated string, which a string_view does not promise.
    std::string name(charset);
    if (name.empty())
        return false;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string result;
    std::vector<char> input(bytes.begin(), bytes.end());
    char* in = input.data();
    size_t inLeft = input.size();
    char buffer[1024];
    bool ok = true;
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        result.append(buffer, static_cast<size_t>(o - buffer));
        // E2BIG only means that the buffer is full: iconv has moved `in` forward, and the next
        // round goes on with an emptied buffer. Other errors, such as an invalid or cut-off
        // sequence, fail the whole conversion; leaving by break still reaches iconv_close.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        // A call without input makes iconv write out what it still holds back for a stateful
        // character set; without it the end of the text could be lost.
        iconv(cd, nullptr, nullptr, &o, &oLeft);
        result.append(buffer, static_cast<size_t>(o - buffer));
    }
    iconv_close(cd);
    if (!ok)
        return false;
    out = std::move(result);
    return true;
}

std::string DecodeHeaderWords(std::string_view text)
{
    std::string out;
    size_t pos = 0;
    bool lastWasWord = false;
    while (pos < text.size()) {
        size_t start = text.find("=?", pos);
        if (start == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        std::string decoded;
        size_t end = 0;
        if (!DecodeWord(text, start, decoded, end)) {
            // The "=?" itself is copied as plain text and the search resumes behind it, so a
            // malformed word cannot stall the loop and a later valid one is still found.
            out.append(text.substr(pos, start + 2 - pos));
            pos = start + 2;
            lastWasWord = false;
            continue;
        }
        std::string_view between = text.substr(pos, start - pos);
        bool onlyBlanks = true;
        for (char c : between)
            onlyBlanks = onlyBlanks && IsBlank(c);
        // "=?utf-8?Q?a?= =?utf-8?Q?b?=" becomes "ab", but blanks before the first word, or after a
        // malformed one, are kept.
        if (!(lastWasWord && onlyBlanks))
            out.append(between);
        out.append(decoded);
        pos = end;
        lastWasWord = true;
    }
    return out;
}

bool TQuotedLineDecoder::DecodeQuotedLine(std::string& line)
{
    std::string decoded;
    decoded.reserve(line.size());
    bool soft = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c != '=') {
            decoded += c;
            continue;
        }
        // A soft break is seen only when "=" is the very last character, so the line must come
        // without its CR LF.
        if (i + 1 == line.size()) {
            soft = true;
            break;
        }
        if (i + 2 < line.size() && HexValue(line[i + 1]) >= 0 && HexValue(line[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
            i += 2;
        } else {
            // Not an escape: keep the text as written (RFC 2045 6.7 note 1).
            decoded += c;
        }
    }
    // "caf=" leaves "caf" waiting here; a following "=C3=A9" adds its two bytes, and the joined
    // line is handed back. After a final soft break the text stays until Reset or another call.
    FPending += decoded;
    if (soft) {
        line.clear();
        return false;
    }
    line = std::move(FPending);
    FPending.clear();
    return true;
}

void DecodeBase64Line(std::string_view line, std::string& out)
{
    int group[4];
    int count = 0;
    int pad = 0;
    for (char c : line) {
        if (c == '=') {
            if (count < 2)  // padding without data ends the line's data
                break;
            // Padding fills its place with zero bits so that the group completes; `pad` then tells
            // how many bytes to leave out.
            group[count++] = 0;
            ++pad;
        } else {
            int v = Base64Value(c);
            if (v < 0 || pad > 0)
                continue;  // outside the alphabet, or data after padding
            group[count++] = v;
        }
        if (count == 4) {
            // Four 6-bit values make three bytes. "TWE=" gives 19, 22, 4 and 0 with one pad: 76 +
            // 1 = 77 ("M"), then 96 + 1 = 97 ("a"), and no third byte.
            out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
            if (pad < 2)
                out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
            if (pad < 1)
                out += static_cast<char>(((group[2] & 3) << 6) | group[3]);
            count = 0;
            // A padded group ends the data; what follows on the line is ignored.
            if (pad > 0)
                break;
        }
    }
}

// `name` has to include the colon and the blank, since the value starts right behind it; `value`
// is unchanged when the line does not match.
bool HeaderValue(std::string_view line, std::string_view name, std::string& value)
{
    if (!StartsWithNoCase(line, name))
        return false;
    value = DecodeHeaderWords(line.substr(name.size()));
    return true;
}

// An empty value, as in name="", gives the same result as a missing parameter.
std::string QuotedParameter(std::string_view line, std::string_view parameter)
{
    size_t from = 0;
    while (true) {
        size_t at = FindNoCase(line, parameter, from);
        if (at == std::string_view::npos)
            return {};
        // A rejected hit resumes one character on. Asked for "name" in "filename=a; name=b", the
        // hit at 4 follows an "e" and is passed over, and the later one gives "b".
        from = at + 1;
        // The name must stand on its own: "name" is not the end of "filename".
        if (at > 0) {
            char before = line[at - 1];
            if (std::isalnum(static_cast<unsigned char>(before)) || before == '-' || before == '_')
                continue;
        }
        size_t p = at + parameter.size();
        while (p < line.size() && IsBlank(line[p]))
            ++p;
        // The word occurs here without "=", so it is no parameter, and the search goes on.
        if (p >= line.size() || line[p] != '=')
            continue;
        ++p;
        while (p < line.size() && IsBlank(line[p]))
            ++p;
        if (p < line.size() && line[p] == '"') {
            size_t close = line.find('"', p + 1);
            // Without a closing quote the rest of the line is taken as the value.
            if (close == std::string_view::npos)
                return std::string(line.substr(p + 1));
            return std::string(line.substr(p + 1, close - p - 1));
        }
        size_t e = p;
        while (e < line.size() && line[e] != ';' && !IsBlank(line[e]))
            ++e;
        return std::string(line.substr(p, e - p));
    }
}

}  // namespace fervane::pop3
