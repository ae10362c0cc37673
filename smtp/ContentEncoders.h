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
// other control byte, NUL, DEL or a byte above 127), or a line longer than 998
// octets.
bool NeedsQuotedPrintable(std::string_view text);

// True when the text holds a byte above 127 (UTF-8 text that is not ASCII).
bool HasEightBitBytes(std::string_view text);

// Quoted-printable (RFC 2045 6.7) for a body sent in blocks. CR LF stays a
// line break; a lone CR or LF, "=", controls and 8-bit bytes are escaped;
// blanks stay blanks except at the end of a line, where they are escaped. A
// soft break "=" CR LF keeps every encoded line within 76 characters, and an
// escape is never split. A blank or CR at the end of a block waits for the
// next block (or Finish()) to show what follows it.
class TQuotedPrintableEncoder {
public:
    void Reset()
    {
        column_ = 0;
        held_ = 0;
    }
    std::string Encode(std::string_view block);
    // The end of the text: what was held back, encoded.
    std::string Finish();

private:
    void Put(std::string& out, std::string_view token);
    void Take(std::string& out, unsigned char c);

    std::size_t column_ = 0;
    char held_ = 0;  // a blank, tab or CR whose meaning depends on the next byte
};

// Base64 in lines of 76 characters (57 input bytes each). Bytes can be fed in
// blocks of any size; each complete line goes to the line callback (without
// CR LF), and Finish() emits the last, shorter line with its padding.
class TBase64LineEncoder {
public:
    using TLineSink = std::function<void(std::string_view line)>;

    static constexpr std::size_t kLineBytes = 57;
    static constexpr std::size_t kBlockBytes = 2280;  // 40 lines per read

    void Feed(std::string_view bytes, const TLineSink& sink);
    void Finish(const TLineSink& sink);

private:
    std::string carry_;
};

// Base64 of a whole (short) byte string, without line breaks.
std::string Base64(std::string_view bytes);

// A header value or display name as it goes into a header: unchanged when all
// of it is printable ASCII (tabs allowed) and it has no run of more than
// kMaxHeaderWord characters without a blank; otherwise one or more RFC 2047
// "=?UTF-8?Q?...?=" words of at most kMaxEncodedWord characters, separated by
// a blank (a place to fold), never splitting a UTF-8 character.
std::string EncodeWord(std::string_view text);
inline constexpr std::size_t kMaxEncodedWord = 64;
inline constexpr std::size_t kMaxHeaderWord = 900;

// Folds a header line (without CR LF) at its blanks so that each line stays
// within 76 characters where a blank allows: CR LF goes in before a blank that
// is followed by text. Blanks inside the field name's line head ("Name: ") are
// not used.
std::string FoldHeader(std::string_view line);

// A display name as it goes before "<address>": EncodeWord for a name with
// 8-bit or control bytes; a quoted string when it holds a special of an
// address phrase (a comma, a period, "@", ...); otherwise unchanged.
std::string EncodeDisplayName(std::string_view name);

// A whole header line "Name: value": the value without trailing blanks
// through EncodeWord, then the line folded. A line without ": " is returned unchanged.
std::string EncodeHeader(std::string_view line);

}  // namespace fervane::smtp
