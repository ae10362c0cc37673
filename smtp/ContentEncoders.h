#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The encoders of outgoing content: the test that picks quoted-printable for a
// body, the quoted-printable and base64 encoders, and the header word encoder.
// Bytes in, bytes out; nothing here touches a socket or a file.
namespace fervane::smtp {

// True when the body text holds a byte outside CR, LF and 32..126 (a tab, any
// other control byte, NUL, DEL or a byte above 127).
bool NeedsQuotedPrintable(std::string_view text);

// True when the text holds a byte above 127 (UTF-8 text that is not ASCII).
bool HasEightBitBytes(std::string_view text);

// Quoted-printable for a body sent in blocks: every byte outside 33..126 and
// "=" is escaped, CR and LF included; a soft break "=" CR LF follows once a
// line holds more than 70 characters. The column runs on across blocks.
class QuotedPrintableEncoder {
public:
    void reset() { column_ = 0; }
    std::string encode(std::string_view block);

private:
    int column_ = 0;
};

// Base64 in lines of 76 characters (57 input bytes each). Bytes can be fed in
// blocks of any size; each complete line goes to the line callback (without
// CR LF), and finish() emits the last, shorter line with its padding.
class Base64LineEncoder {
public:
    using LineSink = std::function<void(std::string_view line)>;

    static constexpr std::size_t kLineBytes = 57;
    static constexpr std::size_t kBlockBytes = 2280;  // 40 lines per read

    void feed(std::string_view bytes, const LineSink& sink);
    void finish(const LineSink& sink);

private:
    std::string carry_;
};

// Base64 of a whole (short) byte string, without line breaks.
std::string Base64(std::string_view bytes);

// A header value or display name as it goes into a header: unchanged when all
// of it is printable ASCII (tabs allowed); otherwise one or more RFC 2047
// "=?UTF-8?Q?...?=" words of at most 75 characters, never splitting a UTF-8
// character, folded onto continuation lines (CR LF and a space) when several.
std::string EncodeWord(std::string_view text);

// A display name as it goes before "<address>": EncodeWord for a name with
// 8-bit or control bytes; a quoted string when it holds a special of an
// address phrase (a comma, a period, "@", ...); otherwise unchanged.
std::string EncodeDisplayName(std::string_view name);

// A whole header line "Name: value": the value through EncodeWord, followed by
// two spaces. A line without ": " is returned unchanged.
std::string EncodeHeader(std::string_view line);

}  // namespace fervane::smtp
