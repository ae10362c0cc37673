/*
 * Turns text and bytes into forms that mail lines can carry: quoted-printable, base64, encoded
 * words and folded headers. The two encoder classes work on a stream and keep between calls the
 * bytes they cannot settle yet, so blocks must come in order and Finish must follow the last one.
 * EncodeHeader sends the value through EncodeWord and then the whole line through FoldHeader,
 * which can break at the blanks placed between encoded words. The free functions keep no state.
 */
#include "smtp/ContentEncoders.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace fervane::smtp {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendEscape(std::string& out, unsigned char c)
{
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Packs one to three bytes into 24 bits and writes them as four 6-bit digits. Absent bytes count
// as zero bits and their digits become "=": the single byte "M" (0x4D) gives "TQ==".
void AppendGroup(std::string& out, const unsigned char* p, std::size_t n)
{
    const unsigned v = (unsigned(p[0]) << 16) | (n > 1 ? unsigned(p[1]) << 8 : 0u) | (n > 2 ? unsigned(p[2]) : 0u);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += n > 1 ? kBase64[(v >> 6) & 63] : '=';
    out += n > 2 ? kBase64[v & 63] : '=';
}

// Bytes that the Q encoding must escape. Besides the controls, "=", "?", "_"
// and 8-bit bytes, the specials of an address phrase are escaped too, so that
// an encoded display name stays a valid phrase.
bool NeedsQEscape(unsigned char c)
{
    // A blank is not reported here; EncodeWord turns it into "_" before asking.
    if (c < 32 || c >= 127)
        return true;
    switch (c) {
    case '=': case '?': case '_': case '"': case '(': case ')': case ',': case '.':
    case ':': case ';': case '<': case '>': case '@': case '[': case ']': case '\\':
        return true;
    default:
        return false;
    }
}

// A run of text without a blank longer than a header line can hold unfolded
// also needs encoded words, which can be split anywhere.
bool NeedsEncodedWord(std::string_view text)
{
    std::size_t run = 0;
    for (unsigned char c : text) {
        if (c >= 127 || (c < 32 && c != '\t'))
            return true;
        // Counts bytes since the last blank: a run of 900 passes, the next byte makes it true.
        run = c == ' ' || c == '\t' ? 0 : run + 1;
        if (run > kMaxHeaderWord)
            return true;
    }
    return false;
}

}  // namespace

bool NeedsQuotedPrintable(std::string_view text)
{
    std::size_t line = 0;
    for (unsigned char c : text) {
        if (c == '\r' || c == '\n') {
            line = 0;
            continue;
        }
        // The counter moves only for printable bytes, as the tests before it stop the expression.
        // 998 of them pass and the 999th returns true.
        if (c < 32 || c > 126 || ++line > 998)
            return true;
    }
    return false;
}

bool HasEightBitBytes(std::string_view text)
{
    // Eight bytes at a time, 64 per test: the scan of a whole stored message
    // goes at memory speed.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const char* p = text.data();
    std::size_t left = text.size();
    for (; left >= 64; p += 64, left -= 64) {
        std::uint64_t words[8];
        // The text may start at any address, so the words are copied out rather than read in
        // place. Byte order is irrelevant, since the mask is the same in each byte.
        std::memcpy(words, p, sizeof words);
        std::uint64_t any = 0;
        for (std::uint64_t w : words)
            any |= w;
        if (any & kHighBits)
            return true;
    }
    for (; left > 0; ++p, --left)
        if (static_cast<unsigned char>(*p) > 127)
            return true;
    return false;
}

// Writes a token whole, with a soft break first if it does not fit. At column 72 an escape of
// three just fits; at 73 it goes to the next line.
void TQuotedPrintableEncoder::Put(std::string& out, std::string_view token)
{
    // 75 characters and the "=" of a soft break make the longest line.
    if (column_ + token.size() > 75) {
        out += "=\r\n";
        column_ = 0;
    }
    out += token;
    column_ += token.size();
}

// Settles the held byte first, now that its successor is known, then deals with c, which may be
// held in turn. For "a", blank, CR, LF the blank waits until CR arrives and goes out as "=20", the
// CR waits until LF arrives, and both leave as one line break.
void TQuotedPrintableEncoder::Take(std::string& out, unsigned char c)
{
    // The view returned by the lambda points into this string and holds only until the next call.
    std::string escape;
    auto escaped = [&](unsigned char b) -> std::string_view {
        escape.clear();
        AppendEscape(escape, b);
        return escape;
    };
    if (held_ == '\r') {
        held_ = 0;
        if (c == '\n') {
            out += "\r\n";
            column_ = 0;
            return;
        }
        Put(out, "=0D");
    } else if (held_ != 0) {
        const char blank = std::exchange(held_, 0);
        // A blank before a line break would be taken away on the way.
        if (c == '\r')
            Put(out, escaped(static_cast<unsigned char>(blank)));
        else
            Put(out, std::string_view(&blank, 1));
    }
    if (c == ' ' || c == '\t' || c == '\r') {
        held_ = static_cast<char>(c);
    } else if (c >= 33 && c <= 126 && c != '=') {
        const char literal = static_cast<char>(c);
        Put(out, std::string_view(&literal, 1));
    } else {
        Put(out, escaped(c));
    }
}

std::string TQuotedPrintableEncoder::Encode(std::string_view block)
{
    std::string out;
    out.reserve(block.size() + block.size() / 4 + 8);
    for (unsigned char c : block)
        Take(out, c);
    return out;
}

std::string TQuotedPrintableEncoder::Finish()
{
    std::string out;
    // Nothing follows any more, so a held blank or CR would stand at the very end and is escaped.
    // column_ keeps its value, so Reset comes before another text.
    if (held_ != 0) {
        std::string escape;
        AppendEscape(escape, static_cast<unsigned char>(std::exchange(held_, 0)));
        Put(out, escape);
    }
    return out;
}

// A line is 19 groups of three bytes, so padding cannot occur before the last line. Between calls
// carry_ holds fewer than 57 bytes: feeding 100 bytes emits one line and carries 43; 20 more
// complete a line with 14 and carry 6.
void TBase64LineEncoder::Feed(std::string_view bytes, const TLineSink& sink)
{
    // One buffer serves all lines of a call, so a sink that keeps a line must copy it.
    std::string line;
    line.reserve(76);
    auto emit = [&](const unsigned char* p) {
        line.clear();
        for (std::size_t i = 0; i < kLineBytes; i += 3)
            AppendGroup(line, p + i, 3);
        sink(line);
    };
    if (!carry_.empty()) {
        const std::size_t take = std::min(kLineBytes - carry_.size(), bytes.size());
        carry_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        // Must return here: the bytes are already in carry_, and the assignment at the end would
        // replace them with nothing.
        if (carry_.size() < kLineBytes)
            return;
        emit(reinterpret_cast<const unsigned char*>(carry_.data()));
        carry_.clear();
    }
    while (bytes.size() >= kLineBytes) {
        emit(reinterpret_cast<const unsigned char*>(bytes.data()));
        bytes.remove_prefix(kLineBytes);
    }
    carry_.assign(bytes);
}

// When the input was empty or a multiple of 57 bytes, the sink is not called. The carry is
// cleared, so the encoder can start on new data.
void TBase64LineEncoder::Finish(const TLineSink& sink)
{
    if (carry_.empty())
        return;
    sink(Base64(carry_));
    carry_.clear();
}

std::string Base64(std::string_view bytes)
{
    std::string out;
    // Exact length, four digits for each started group: 5 bytes need 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size(); i += 3)
        AppendGroup(out, p + i, std::min<std::size_t>(3, bytes.size() - i));
    return out;
}

std::string EncodeWord(std::string_view text)
{
    if (!NeedsEncodedWord(text))
        return std::string(text);

    static constexpr std::string_view kOpen = "=?UTF-8?Q?";
    static constexpr std::string_view kClose = "?=";
    static constexpr std::size_t kMaxWord = kMaxEncodedWord;

    std::string out;
    std::string word;
    std::string piece;
    auto flushWord = [&] {
        // Readers drop the blank between neighbouring encoded words, so it adds nothing to the
        // text; the text's own blanks travel as "_".
        if (!out.empty())
            out += ' ';
        out += kOpen;
        out += word;
        out += kClose;
        word.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        // One character: a byte and the UTF-8 continuation bytes after it.
        std::size_t end = i + 1;
        // A lead byte takes at most three continuation bytes with it. A stray continuation byte
        // counts as a character by itself, so malformed text still moves forward.
        if (static_cast<unsigned char>(text[i]) >= 0xC0)
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && end - i < 4)
                ++end;
        piece.clear();
        for (std::size_t k = i; k < end; ++k) {
            const auto c = static_cast<unsigned char>(text[k]);
            if (c == ' ')
                piece += '_';
            else if (NeedsQEscape(c))
                AppendEscape(piece, c);
            else
                piece += char(c);
        }
        // The markers take 12 of the 64 characters and leave 52. Four escaped four-byte characters
        // use 48; a fifth would need 60 and opens a new word. Testing before appending keeps a
        // character whole.
        if (!word.empty() && kOpen.size() + word.size() + piece.size() + kClose.size() > kMaxWord)
            flushWord();
        word += piece;
        i = end;
    }
    // The loop leaves the last word open. It is not empty, because empty text was returned
    // unchanged above.
    flushWord();
    return out;
}

std::string EncodeDisplayName(std::string_view name)
{
    // Tested before the specials, because an encoded word is not recognised inside a quoted
    // string.
    if (NeedsEncodedWord(name))
        return EncodeWord(name);
    if (name.find_first_of("()<>@,;:\\\".[]") == std::string_view::npos)
        return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        // Quotes and backslashes need a backslash inside the quotes: Jo "X" becomes "Jo \"X\"".
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Looks at each usable blank and at the end of the line, and once the current stretch exceeds 76
// it cuts at the previous usable blank. With blanks at 70 and 90, reaching 90 cuts at 70; the
// blank at 70 then opens the next line and marks it as a continuation.
std::string FoldHeader(std::string_view line)
{
    static constexpr std::size_t kFoldAt = 76;
    const auto colon = line.find(':');
    std::size_t from = colon == std::string_view::npos ? 0 : colon + 1;
    while (from < line.size() && line[from] == ' ')
        ++from;
    std::string out;
    out.reserve(line.size() + line.size() / 32);
    std::size_t start = 0;     // of the line being built, in `line`
    std::size_t lastFold = 0;  // the last blank the line can be folded at (0: none)
    for (std::size_t i = from; i <= line.size(); ++i) {
        // Only the last blank of a run counts, so a continuation line has text after its blank.
        const bool foldPoint = i < line.size() && (line[i] == ' ' || line[i] == '\t') && i + 1 < line.size()
                               && line[i + 1] != ' ' && line[i + 1] != '\t';
        const bool end = i == line.size();
        // Without a blank after the start the stretch stays whole, however long. Equality is
        // excluded too, since it would produce an empty line.
        if ((foldPoint || end) && i - start > kFoldAt && lastFold > start) {
            out.append(line.substr(start, lastFold - start));
            out += "\r\n";
            start = lastFold;
        }
        if (foldPoint)
            lastFold = i;
    }
    out.append(line.substr(start));
    return out;
}

std::string EncodeHeader(std::string_view line)
{
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos)
        return std::string(line);
    std::string out(line.substr(0, colon + 2));
    // Blanks at the end of a value mean nothing and would end a header line.
    std::string_view value = line.substr(colon + 2);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    // Encoding precedes folding because it lengthens the value and adds blanks to fold at:
    // "Subject: é" becomes "Subject: =?UTF-8?Q?=C3=A9?=".
    out += EncodeWord(value);
    return FoldHeader(out);
}

}  // namespace fervane::smtp
