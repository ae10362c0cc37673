#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The POP3 side of the wire (RFC 1939): splitting received bytes into lines,
// status lines, the end of multi-line replies, byte-stuffing, and the numbers
// servers send. Bytes in, values out; no I/O.
namespace fervane::pop3 {

// Splits a byte stream at CR LF, keeping the partial line between reads. A lone
// CR or LF stays inside its line, and so do NUL bytes.
class TLineSplitter {
public:
    // Appends received bytes.
    void Feed(std::string_view bytes);
    // Takes the next complete line (without its CR LF); false when none is ready.
    bool NextLine(std::string& line);
    // Takes the bytes of the partial line received so far (after NextLine
    // found no complete line), except a last CR that may begin the CR LF: the
    // front piece of a line too long to be held whole. False when empty.
    bool TakePartial(std::string& piece);
    void Clear();
    size_t PartialSize() const { return FBuffer.size() - FStart; }

private:
    std::string FBuffer;
    size_t FStart = 0;  // first byte not yet handed out
    size_t FScan = 0;   // where the search for CR LF goes on (no rescans)
};

enum class TReplyStatus { Positive, Negative, Other };

// "+..." is positive, "-..." negative; nothing else of a status line counts.
TReplyStatus ReplyStatus(std::string_view line);

// A line of a multi-line reply after the terminator check: `Terminator` for
// the "." line alone, otherwise `Data` with one leading dot of the server's
// byte-stuffing removed.
enum class TMultiLine { Data, Terminator };
TMultiLine Unstuff(std::string& line);

// A decimal number of any length, checked for overflow:
// no value above `max` is accepted, none wraps. Empty or non-digit text gives
// nothing.
std::optional<long long> ParseDecimal(std::string_view digits, long long max);

// The digits in front of " octets" in a reply to RETR or TOP ("+OK 1234
// octets" gives "1234"); empty when there are none, when they are not a word
// of their own ("-1 octets") or when there are more than 99.
std::string ReplySizeText(std::string_view line);

// The message count of a STAT reply ("+OK 2 320" gives 2); nothing when the
// reply has no count or one that does not fit an int.
std::optional<int> StatCount(std::string_view line);

// One line of a UIDL listing ("1 abc"): the message number and the id.
// Nothing when the number is missing, not decimal, 0, or does not fit, and
// when the id is empty or holds a CR, LF or NUL.
struct TListingEntry {
    int Number = 0;
    std::string Id;
};
std::optional<TListingEntry> ParseListingLine(std::string_view line);

// One line of a LIST scan listing ("1 320", possibly followed by more words):
// the message number and its size in octets. Nothing when either is missing,
// not decimal, or does not fit; the number is never 0.
struct TScanEntry {
    int Number = 0;
    long long Size = 0;
};
std::optional<TScanEntry> ParseScanLine(std::string_view line);

}  // namespace fervane::pop3
