/*
 * Turns received bytes into judged SMTP replies and makes reply lines fit for display. Blocks pass
 * through the splitter, and the caller hands the returned lines to TReplyAssembler::Add until it
 * answers Whole, then calls Take, which also readies the assembler for the next reply.
 * JudgeReplyLine decides what is well-formed for both the assembler and EnhancedStatus.
 */
#include "smtp/SmtpReply.h"

namespace fervane::smtp {

std::vector<std::string> TReplySplitter::Feed(std::string_view block)
{
    std::vector<std::string> lines;
    partial_.append(block);
    std::size_t start = 0;
    for (;;) {
        const auto lf = partial_.find('\n', start);
        if (lf == std::string::npos)
            break;
        std::size_t end = lf;
        // Without end > start, an empty line would look at the byte before its own start, which at
        // position 0 lies outside the string.
        if (end > start && partial_[end - 1] == '\r')
            --end;
        lines.emplace_back(partial_, start, end - start);
        start = lf + 1;
    }
    // Erased once after the loop, since the offsets count from the front: "250-a\r\n250 b" returns
    // "250-a" and keeps "250 b".
    partial_.erase(0, start);
    return lines;
}

TReplyLine JudgeReplyLine(std::string_view line)
{
    TReplyLine r;
    if (line.empty()) {
        r.empty = true;
        return r;
    }
    auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    if (line.size() < 3 || !digit(0) || !digit(1) || !digit(2) || line[0] < '2' || line[0] > '5')
        return r;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return r;
    r.wellFormed = true;
    r.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    r.continuation = line.size() > 3 && line[3] == '-';
    return r;
}

std::string EnhancedStatus(std::string_view line)
{
    if (!JudgeReplyLine(line).wellFormed || line.size() < 4)
        return {};
    const std::string_view text = line.substr(4);
    // class "." subject "." detail: 2, 4 or 5, then one to three digits each.
    std::size_t i = 0;
    // Moves i past at most `most` digits; fails on none and on one digit too many, so "5.1234.1"
    // gives no status.
    auto digits = [&](std::size_t most) {
        const std::size_t start = i;
        while (i < text.size() && i - start < most && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > start && (i == text.size() || text[i] < '0' || text[i] > '9');
    };
    if (text.empty() || (text[0] != '2' && text[0] != '4' && text[0] != '5') || text.size() < 2 || text[1] != '.')
        return {};
    i = 2;
    if (!digits(3) || i >= text.size() || text[i] != '.')
        return {};
    ++i;
    if (!digits(3) || (i < text.size() && text[i] != ' '))
        return {};
    return std::string(text.substr(0, i));
}

TReplyAssembler::TStatus TReplyAssembler::Add(const std::string& line)
{
    const TReplyLine judged = JudgeReplyLine(line);
    if (judged.empty)
        return TStatus::Ignored;
    FLines.push_back(line);
    // The 2 stands for the line end that the splitter took off.
    FBytes += line.size() + 2;
    if (FLines.size() > kLinesLimit || FBytes > kBytesLimit)
        return TStatus::Over_Bound;
    FLast = judged;
    return judged.wellFormed && judged.continuation ? TStatus::More : TStatus::Whole;
}

TSmtpReply TReplyAssembler::Take()
{
    TSmtpReply reply;
    reply.Lines = std::move(FLines);
    reply.Last = FLast;
    if (!reply.Lines.empty())
        reply.Enhanced = EnhancedStatus(reply.Lines.back());
    // Resets the moved-from vector and the counters, but not the splitter: its unfinished line
    // belongs to the next reply.
    ClearReply();
    return reply;
}

std::string TReplyAssembler::Bound() const
{
    return FLines.size() > kLinesLimit ? std::to_string(kLinesLimit) + " lines" : std::to_string(kBytesLimit) + " bytes";
}

void TReplyAssembler::ClearReply()
{
    FLines.clear();
    FBytes = 0;
    FLast = {};
}

std::string CleanReplyLine(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned copy keeps bytes from 0x80 up, such as UTF-8 text, which a signed char
        // would compare as below 0x20.
        if (u < 0x20 || u == 0x7F)
            continue;
        out.push_back(c);
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    out.erase(out.find_last_not_of(' ') + 1);
    out.erase(0, first);
    return out;
}

std::string JoinReplyLines(const std::vector<std::string>& lines, std::size_t limit)
{
    std::string out;
    for (const std::string& line : lines) {
        const std::string clean = CleanReplyLine(line);
        if (clean.empty())
            continue;
        if (!out.empty())
            out += " / ";
        out += clean;
        if (out.size() > limit) {
            // The dots come on top of the limit, so the result can be limit + 3 characters long.
            out.resize(limit);
            out += "...";
            break;
        }
    }
    return out;
}

}  // namespace fervane::smtp
