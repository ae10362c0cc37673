#pragma once

#include <string>
#include <string_view>
#include <vector>

// Reading SMTP replies: the splitter that cuts received bytes into lines and
// keeps the unfinished one, the judgement of one reply line, and the assembler
// that gathers the lines of one reply within its bounds.
namespace fervane::smtp {

// Cuts received blocks into lines. A line ends with CR LF; a lone LF is taken
// as a line end too (its CR, if any, is dropped). Whatever follows the last line
// end is kept for the next block.
class TReplySplitter {
public:
    // Appends a received block; returns the lines it completed, without CR LF.
    std::vector<std::string> Feed(std::string_view block);
    void Clear() { partial_.clear(); }
    const std::string& Partial() const { return partial_; }

private:
    std::string partial_;
};

// What a reply line says. A well-formed line begins with a three-digit code
// whose first digit is 2 to 5, followed by the end of the line, a space, or
// "-" (a further line of the same reply follows). Anything else is malformed,
// and a malformed line is never taken for a success.
struct TReplyLine {
    bool empty = false;         // no text at all: not a reply, ignored
    bool wellFormed = false;
    int code = 0;               // 200..599 when well-formed
    bool continuation = false;  // "250-..." (more lines of this reply follow)

    // The first digit: 2 done, 3 go on, 4 refused for now, 5 refused for good.
    int Kind() const { return code / 100; }
    bool Positive() const { return wellFormed && (Kind() == 2 || Kind() == 3); }
    bool Refusal() const { return wellFormed && (Kind() == 4 || Kind() == 5); }
    bool Permanent() const { return wellFormed && Kind() == 5; }
};
TReplyLine JudgeReplyLine(std::string_view line);

// The enhanced status code (RFC 3463) at the start of a well-formed line's
// text, "class.subject.detail" ("5.1.1"), else empty.
std::string EnhancedStatus(std::string_view line);

// One whole reply: its lines as received; the last line (the one that ended
// it) gives the code.
struct TSmtpReply {
    std::vector<std::string> Lines;
    TReplyLine Last;              // the judgement of the last line
    std::string Enhanced;        // the last line's enhanced status code, if any

    const std::string& LastLine() const { return Lines.back(); }
};

// Gathers received bytes into whole replies. A reply is its lines up to the
// first that is not a well-formed continuation ("250-"): a malformed line ends
// it too, so that it is judged, and fails, as a whole. Empty lines are no part
// of any reply. A reply is bounded in lines and bytes, a line in bytes (the
// unfinished one included); the time bound is the caller's.
class TReplyAssembler {
public:
    static constexpr std::size_t kLineLimit = 4096;         // no reply line is longer (RFC 5321: 512)
    static constexpr std::size_t kLinesLimit = 1000;        // lines of one reply
    static constexpr std::size_t kBytesLimit = 256 * 1024;  // bytes of one reply

    enum class TStatus {
        Ignored,     // an empty line
        More,        // the reply goes on
        Whole,       // the reply is complete: Take() it
        Over_Bound,  // the reply went beyond its lines or bytes: Bound() says which
    };

    // Cuts a received block into lines, keeping the unfinished one.
    std::vector<std::string> Feed(std::string_view block) { return FSplitter.Feed(block); }
    // Counts one line into the reply.
    TStatus Add(const std::string& line);
    // The complete reply; the assembler starts on the next.
    TSmtpReply Take();

    // The unfinished line has grown beyond kLineLimit: no reply line ends there.
    bool LineOverlong() const { return FSplitter.Partial().size() > kLineLimit; }
    const std::string& Partial() const { return FSplitter.Partial(); }
    // The lines so far of the reply under way.
    const std::vector<std::string>& Lines() const { return FLines; }
    // Whether part of a reply has arrived (a line or the start of one).
    bool Started() const { return !FLines.empty() || !FSplitter.Partial().empty(); }
    // The bound a reply went beyond: "1000 lines" or "262144 bytes".
    std::string Bound() const;

    void ClearReply();                         // forgets the lines of the reply under way
    void ClearInput() { FSplitter.Clear(); }   // forgets the unfinished line

private:
    TReplySplitter FSplitter;
    std::vector<std::string> FLines;
    std::size_t FBytes = 0;
    TReplyLine FLast;
};

// A reply line as it may be shown in logs and warnings: control characters
// removed, blanks at both ends trimmed.
std::string CleanReplyLine(std::string_view line);

// The lines of one reply for the logs: each cleaned, joined by " / ", cut
// after `limit` characters.
std::string JoinReplyLines(const std::vector<std::string>& lines, std::size_t limit = 1000);

}  // namespace fervane::smtp
