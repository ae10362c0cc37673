#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fervane::smtp {
class TBlockFile;
}

// Values the forwarding reads from a stored message: a line's value by its
// prefix, and the address and display name of a From value.
namespace fervane::delivery {

// Finds the first line of a text that begins with a prefix (letters compared
// with their case) and keeps the rest of that line. Fed in pieces of any size,
// so a message file is read in blocks and never held whole; only the matching
// line is kept, and of it at most kMaxValue bytes (a header line is at most
// 998 characters; a longer "line" is no header and must not fill memory).
// Lines end at LF; a CR before it is a control character and trimmed with
// the value. Lines that begin with a blank after the matching one continue
// it (a folded header): the line breaks between them are dropped.
class THeaderValueScanner {
public:
    static constexpr std::size_t kMaxValue = 65536;

    explicit THeaderValueScanner(std::string prefix);

    // Takes the next piece of the text; true once the line was found (later
    // pieces are then ignored).
    bool Feed(std::string_view bytes);
    // The end of the text: a last line without LF counts too.
    void Finish();

    bool Found() const { return FState == TState::Found; }
    // The rest of the matching line without leading and trailing blanks and
    // control characters; empty when no line matched (yet).
    std::string Value() const;

private:
    enum class TState {
        LineStart,  // comparing the beginning of a line with the prefix
        Matching,   // prefix matched: gathering the rest of the line
        Skipping,   // this line does not match: waiting for its LF
        Continued,  // the matching line ended: a blank next continues it (folding)
        Found,
    };

    std::string FPrefix;
    std::size_t FCompared = 0;  // bytes of the prefix matched on this line
    std::string FValue;
    TState FState = TState::LineStart;
};

// The value of the first line of the file that begins with `prefix`; the
// whole file is searched, header and body alike. Empty when the file cannot be
// opened or read, or no line matches.
std::string ReadHeaderValue(const std::string& path, std::string_view prefix);

// The bytes a header read takes from the file at a time.
inline constexpr std::size_t kHeaderReadBlock = 16384;

// How much of a message a read of values searches: the whole file, or only
// its header (up to the first empty line).
enum class THeaderScope { WholeFile, Header };

// The values of several prefixes in one pass over the file: entry i is what
// ReadHeaderValue(path, prefixes[i]) gives (with THeaderScope::Header: what
// its header gives; reading stops at the header's end). Reading stops once every prefix
// has its line, so a message whose header holds them all is read no further
// than that. All empty when the file cannot be opened or read; `readable`,
// when given, then says false (true otherwise). `blockSize` (at most
// kHeaderReadBlock) is the size of each read.
std::vector<std::string> ReadHeaderValues(const std::string& path, const std::vector<std::string_view>& prefixes,
                                          std::size_t blockSize = kHeaderReadBlock, bool* readable = nullptr,
                                          THeaderScope scope = THeaderScope::WholeFile);

// The same from a file already open, read by position from its beginning: the
// open that the send of the message uses too.
std::vector<std::string> ReadHeaderValues(const smtp::TBlockFile& file, const std::vector<std::string_view>& prefixes,
                                          std::size_t blockSize = kHeaderReadBlock, bool* readable = nullptr);

// The value without the blanks and control characters around it.
std::string TrimValue(std::string_view text);

// The address of a From value: between the first "<" and the first ">" when
// both are there (empty when ">" comes first); else the value itself when it
// holds an at sign; else empty.
std::string AddressPart(std::string_view value);
// The display name of a From value: the text before the first "<"; else the
// value itself when it holds no at sign; else (a bare address) empty. Passed
// through StripSpecials, without surrounding blanks.
std::string NamePart(std::string_view value);
// NamePart with its encoded words decoded (to UTF-8) first, so that an
// encoded name reads as its sender wrote it.
std::string DecodedNamePart(std::string_view value);
// The text without any of  " ' ( ) / : [ ] \  .
std::string StripSpecials(std::string_view text);

}  // namespace fervane::delivery
