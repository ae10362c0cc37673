#include "smtp/SmtpReply.h"

namespace fervane::smtp {

std::vector<std::string> ReplySplitter::feed(std::string_view block)
{
    std::vector<std::string> lines;
    partial_.append(block);
    std::size_t start = 0;
    for (;;) {
        const auto lf = partial_.find('\n', start);
        if (lf == std::string::npos)
            break;
        std::size_t end = lf;
        if (end > start && partial_[end - 1] == '\r')
            --end;
        lines.emplace_back(partial_, start, end - start);
        start = lf + 1;
    }
    partial_.erase(0, start);
    return lines;
}

ReplyLine JudgeReplyLine(std::string_view line)
{
    ReplyLine r;
    if (line.empty()) {
        r.empty = true;
        return r;
    }
    r.negative = line[0] == '-' || line[0] == '4' || line[0] == '5';
    r.permanent = line[0] == '5';
    r.continuation = line.size() >= 4 && line[3] == '-';
    return r;
}

}  // namespace fervane::smtp
