// The SMTP side: reply lines cut from received pieces and judged, whole
// replies assembled from them (every line but the last a well-formed
// continuation, the last line's code the reply's, within the bounds), and DATA
// put into transmission form from content in pieces. The DATA checks are
// the smuggling rules: only CR LF line ends, exactly one terminator, and
// undoing the dot-stuffing gives back the content (its line ends as CR LF).

#include "smtp/DataWriter.h"
#include "smtp/SmtpReply.h"
#include "tests/fuzz/FuzzInput.h"

#include <string>
#include <vector>

using namespace fervane::smtp;

namespace {

// The content with every CR LF, lone CR and lone LF written as CR LF, and a
// last line end added where the content lacks one.
std::string Normalised(std::string_view content)
{
    std::string out;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r') {
            out += "\r\n";
            if (i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
        } else if (content[i] == '\n') {
            out += "\r\n";
        } else {
            out += content[i];
        }
    }
    if (!out.empty() && !(out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0))
        out += "\r\n";
    return out;
}

void CheckData(std::string_view content, const std::vector<std::string_view>& pieces)
{
    std::string out;
    TDataWriter writer(out);
    for (auto piece : pieces)
        writer.Write(piece);
    writer.Finish();

    // Every CR is followed by LF and every LF preceded by CR.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r')
            FUZZ_CHECK(i + 1 < out.size() && out[i + 1] == '\n');
        if (out[i] == '\n')
            FUZZ_CHECK(i > 0 && out[i - 1] == '\r');
    }
    // Split into lines: the only "." line is the last one.
    FUZZ_CHECK(out.size() >= 3 && out.compare(out.size() - 3, 3, ".\r\n") == 0);
    std::string unstuffed;
    std::size_t at = 0;
    bool terminated = false;
    while (at < out.size()) {
        const auto end = out.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos);
        std::string_view l(out.data() + at, end - at);
        FUZZ_CHECK(!terminated);
        if (l == ".") {
            terminated = true;
        } else {
            if (!l.empty() && l[0] == '.') {
                FUZZ_CHECK(l.size() >= 2 && l[1] == '.');
                l.remove_prefix(1);
            }
            unstuffed.append(l);
            unstuffed += "\r\n";
        }
        at = end + 2;
    }
    FUZZ_CHECK(terminated);
    FUZZ_CHECK(unstuffed == Normalised(content));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view content;
    const auto pieces = fervane::fuzz::Pieces(data, size, content);

    TReplySplitter split;
    std::vector<std::string> lines;
    for (auto piece : pieces)
        for (auto& l : split.Feed(piece)) {
            const TReplyLine r = JudgeReplyLine(l);
            FUZZ_CHECK(r.empty == l.empty());
            FUZZ_CHECK(!r.Permanent() || r.Refusal());
            FUZZ_CHECK(!r.Positive() || (l[0] == '2' || l[0] == '3'));
            FUZZ_CHECK(l.find('\n') == std::string::npos);
            lines.push_back(std::move(l));
        }
    TReplySplitter whole;
    FUZZ_CHECK(whole.Feed(content) == lines);
    FUZZ_CHECK(whole.Partial() == split.Partial());

    TReplyAssembler assembler;
    for (const auto& l : lines) {
        const auto status = assembler.Add(l);
        if (status == TReplyAssembler::TStatus::Over_Bound) {
            FUZZ_CHECK(assembler.Lines().size() <= TReplyAssembler::kLinesLimit + 1);
            break;
        }
        FUZZ_CHECK(status != TReplyAssembler::TStatus::Ignored || l.empty());
        if (status != TReplyAssembler::TStatus::Whole)
            continue;
        const TSmtpReply reply = assembler.Take();
        FUZZ_CHECK(!reply.Lines.empty() && reply.LastLine() == l);
        for (std::size_t i = 0; i + 1 < reply.Lines.size(); ++i) {
            const TReplyLine r = JudgeReplyLine(reply.Lines[i]);
            FUZZ_CHECK(r.wellFormed && r.continuation);
        }
        FUZZ_CHECK(reply.Last.code == JudgeReplyLine(l).code);
        FUZZ_CHECK(!reply.Last.wellFormed || !reply.Last.continuation);
        FUZZ_CHECK(reply.Enhanced.empty() || (reply.Last.wellFormed && reply.Enhanced[0] == l[4]));
    }

    CheckData(content, pieces);
    return 0;
}
