// The POP3 line reader and the reply parsers of a session: received bytes in
// random pieces, every line judged as status line, listing line, scan line
// and byte-stuffed message line.

#include "pop3/Pop3Reply.h"
#include "tests/fuzz/FuzzInput.h"

#include <climits>
#include <string>
#include <vector>

using namespace fervane::pop3;

namespace {

// A plain second way to cut lines, run over the whole content to check the splitter against. Only
// CR LF ends a line: "a\r\nb" gives the line "a" and, with at = 3 of 4 bytes, a rest of 1.
std::vector<std::string> SplitWhole(std::string_view content, std::size_t& rest)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (;;) {
        const auto end = content.find("\r\n", at);
        if (end == std::string_view::npos)
            break;
        lines.emplace_back(content.substr(at, end - at));
        at = end + 2;
    }
    rest = content.size() - at;
    return lines;
}

// True for an empty string as well, so a reply without a size passes the check in Judge.
bool AllDigits(std::string_view s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void Judge(const std::string& line)
{
    (void)ReplyStatus(line);
    // Unstuff changes its argument, and the original is needed to compare lengths: "..a" has to
    // shrink from 3 to 2, while "a." stays at 2.
    std::string copy = line;
    if (Unstuff(copy) == TMultiLine::Terminator)
        FUZZ_CHECK(line == ".");
    else
        FUZZ_CHECK(copy.size() == line.size() - (!line.empty() && line[0] == '.' ? 1 : 0));

    if (auto entry = ParseListingLine(line)) {
        FUZZ_CHECK(entry->Number > 0);
        FUZZ_CHECK(entry->Id.find_first_of(std::string("\r\n", 2)) == std::string::npos);
    }
    if (auto scan = ParseScanLine(line)) {
        FUZZ_CHECK(scan->Number > 0);
        FUZZ_CHECK(scan->Size >= 0);
    }
    if (auto count = StatCount(line))
        FUZZ_CHECK(*count >= 0);
    const std::string size = ReplySizeText(line);
    FUZZ_CHECK(size.size() <= 99 && AllDigits(size));
    // A parsed value must come from digits alone, so a sign or a space has to make the parse fail.
    if (auto value = ParseDecimal(line, INT_MAX)) {
        FUZZ_CHECK(*value >= 0 && *value <= INT_MAX);
        FUZZ_CHECK(AllDigits(line));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view content;
    const auto pieces = fervane::fuzz::Pieces(data, size, content);

    TLineSplitter splitter;
    std::vector<std::string> lines;
    std::string line;
    for (auto piece : pieces) {
        splitter.Feed(piece);
        // Lines are taken out after each piece, so a CR LF split between two pieces is met half
        // finished.
        while (splitter.NextLine(line)) {
            Judge(line);
            lines.push_back(line);
        }
    }
    std::size_t rest = 0;
    FUZZ_CHECK(lines == SplitWhole(content, rest));
    // The unfinished tail counts in full, a lone CR included: "ab\r" leaves 3.
    FUZZ_CHECK(splitter.PartialSize() == rest);
    return 0;
}
