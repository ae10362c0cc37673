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

// What a reply line says. The dialogue looks only at the first character
// ("-", "4" or "5" is a refusal) and the fourth ("-" marks a line that a
// further line of the same reply follows).
struct ReplyLine {
    bool negative = false;
    bool permanent = false;     // a refusal whose code begins with "5"
    bool continuation = false;  // "250-..." (more lines of this reply follow)
    bool empty = false;         // no text at all: not a reply, ignored
};
ReplyLine JudgeReplyLine(std::string_view line);

}  // namespace fervane::smtp
