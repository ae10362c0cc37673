#pragma once

#include <string>
#include <string_view>
#include <vector>

// Reading SMTP replies: the splitter that cuts received bytes into lines and
// keeps the unfinished one, and the judgement of one reply line.
namespace fervane::smtp {

// Cuts received blocks into lines. A line ends with CR LF; a lone LF is taken
// as a line end too (its CR, if any, is dropped). Whatever follows the last line
// end is kept for the next block.
class ReplySplitter {
public:
    // Appends a received block; returns the lines it completed, without CR LF.
    std::vector<std::string> feed(std::string_view block);
    void clear() { partial_.clear(); }
    const std::string& partial() const { return partial_; }

private:
    std::string partial_;
};

// What a reply line says. A well-formed line begins with a three-digit code
// whose first digit is 2 to 5, followed by the end of the line, a space, or
// "-" (a further line of the same reply follows). Anything else is malformed,
// and a malformed line is never taken for a success.
struct ReplyLine {
    bool empty = false;         // no text at all: not a reply, ignored
    bool wellFormed = false;
    int code = 0;               // 200..599 when well-formed
    bool continuation = false;  // "250-..." (more lines of this reply follow)

    // The first digit: 2 done, 3 go on, 4 refused for now, 5 refused for good.
    int kind() const { return code / 100; }
    bool positive() const { return wellFormed && (kind() == 2 || kind() == 3); }
    bool refusal() const { return wellFormed && (kind() == 4 || kind() == 5); }
    bool permanent() const { return wellFormed && kind() == 5; }
};
ReplyLine JudgeReplyLine(std::string_view line);

// A reply line as it may be shown in logs and warnings: control characters
// removed, blanks at both ends trimmed.
std::string CleanReplyLine(std::string_view line);

// The lines of one reply for the logs: each cleaned, joined by " / ", cut
// after `limit` characters.
std::string JoinReplyLines(const std::vector<std::string>& lines, std::size_t limit = 1000);

}  // namespace fervane::smtp
