#pragma once

#include <string>
#include <string_view>

// Decoders for the text of received messages: RFC 2047 encoded words in header
// values, quoted-printable lines and base64 lines. Bytes in, bytes out; no I/O.
namespace fervane::pop3 {

// Decodes every RFC 2047 encoded word (=?charset?Q?...?= or =?charset?B?...?=,
// either letter in either case) of a header text and converts the decoded
// bytes to UTF-8 from the named character set. Blanks between two adjacent
// encoded words are dropped, as RFC 2047 asks; all other text is kept as it
// stands. A word that is malformed stays as written; an unknown character set
// keeps the decoded bytes.
std::string DecodeHeaderWords(std::string_view text);

// Converts bytes from the named character set to UTF-8. Returns false (and
// leaves `out` alone) when the set is unknown or the bytes do not convert.
bool ConvertToUtf8(std::string_view charset, std::string_view bytes, std::string& out);

// Quoted-printable decoding of one line at a time, joining soft line breaks.
class TQuotedLineDecoder {
public:
    // Decodes `line` in place. Returns false when the line ended in a soft
    // line break: its text then waits for the next line and `line` is empty.
    bool DecodeQuotedLine(std::string& line);
    void Reset() { FPending.clear(); }
    bool HasPending() const { return !FPending.empty(); }

private:
    std::string FPending;
};

// Decodes one base64 line on its own (groups of four; a short tail is
// dropped; characters outside the alphabet are skipped) and appends the bytes.
void DecodeBase64Line(std::string_view line, std::string& out);

// If `line` begins with `name` (for example "Subject: "; letter case ignored),
// sets `value` to the rest passed through DecodeHeaderWords and returns true.
bool HeaderValue(std::string_view line, std::string_view name, std::string& value);

// The value of a parameter of a header (boundary, filename, name), letter case
// of the name ignored, in the quoted form name="value" or the token form
// name=value. Empty when the parameter does not occur.
std::string QuotedParameter(std::string_view line, std::string_view parameter);

}  // namespace fervane::pop3
