#include "pop3/Pop3Reply.h"

#include <climits>

namespace fervane::pop3 {

void TLineSplitter::Feed(std::string_view bytes)
{
    // Drop what was handed out before growing, so the buffer holds at most
    // one partial line plus the new block.
    if (FStart > 0 && FStart * 2 >= FBuffer.size()) {
        FBuffer.erase(0, FStart);
        FScan -= FStart;
        FStart = 0;
    }
    FBuffer.append(bytes);
}

bool TLineSplitter::NextLine(std::string& line)
{
    size_t from = FScan > FStart ? FScan - 1 : FStart;  // a CR may end the last block
    size_t at = FBuffer.find("\r\n", from);
    if (at == std::string::npos) {
        FScan = FBuffer.size();
        return false;
    }
    line.assign(FBuffer, FStart, at - FStart);
    FStart = at + 2;
    FScan = FStart;
    if (FStart == FBuffer.size()) {
        FBuffer.clear();
        FStart = FScan = 0;
    }
    return true;
}

bool TLineSplitter::TakePartial(std::string& piece)
{
    size_t end = FBuffer.size();
    if (end > FStart && FBuffer[end - 1] == '\r')
        --end;
    if (end == FStart)
        return false;
    piece.assign(FBuffer, FStart, end - FStart);
    FStart = end;
    FScan = FStart;
    if (FStart == FBuffer.size()) {
        FBuffer.clear();
        FStart = FScan = 0;
    }
    return true;
}

void TLineSplitter::Clear()
{
    FBuffer.clear();
    FStart = FScan = 0;
}

TReplyStatus ReplyStatus(std::string_view line)
{
    if (line.empty())
        return TReplyStatus::Other;
    if (line[0] == '+')
        return TReplyStatus::Positive;
    if (line[0] == '-')
        return TReplyStatus::Negative;
    return TReplyStatus::Other;
}

TMultiLine Unstuff(std::string& line)
{
    if (line == ".")
        return TMultiLine::Terminator;
    if (!line.empty() && line[0] == '.')
        line.erase(0, 1);
    return TMultiLine::Data;
}

std::optional<long long> ParseDecimal(std::string_view digits, long long max)
{
    if (digits.empty())
        return std::nullopt;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int d = c - '0';
        if (value > (max - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::string ReplySizeText(std::string_view line)
{
    size_t at = line.find(" octets");
    if (at == std::string_view::npos)
        return {};
    size_t start = at;
    while (start > 0 && at - start < 100 && line[start - 1] >= '0' && line[start - 1] <= '9')
        --start;
    // The number is a word of its own: "-1 octets" or "12x34 octets" is no
    // size, and neither is the tail of a number longer than 99 digits.
    if (at - start > 99 || (start > 0 && line[start - 1] != ' '))
        return {};
    return std::string(line.substr(start, at - start));
}

std::optional<int> StatCount(std::string_view line)
{
    // "+OK n m": the count is the first word after the status word.
    size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    size_t start = space + 1;
    size_t end = line.find(' ', start);
    std::string_view word = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto value = ParseDecimal(word, INT_MAX);
    if (!value)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<TListingEntry> ParseListingLine(std::string_view line)
{
    size_t space = line.find(' ');
    std::string_view number = line.substr(0, space);
    auto value = ParseDecimal(number, INT_MAX);
    if (!value || *value == 0)
        return std::nullopt;
    TListingEntry entry;
    entry.Number = static_cast<int>(*value);
    if (space != std::string_view::npos) {
        std::string_view id = line.substr(space + 1);
        // Tolerate extra blanks around the id.
        while (!id.empty() && id.front() == ' ')
            id.remove_prefix(1);
        while (!id.empty() && (id.back() == ' ' || id.back() == '\t'))
            id.remove_suffix(1);
        entry.Id = std::string(id);
    }
    // An id with a line break or NUL cannot be kept in the known-id list: the
    // message would be fetched, refused by the list and end every session
    // there, so no message after it would ever come. It is left on the
    // server instead.
    if (entry.Id.empty() || entry.Id.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return std::nullopt;
    return entry;
}

std::optional<TScanEntry> ParseScanLine(std::string_view line)
{
    size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    auto number = ParseDecimal(line.substr(0, space), INT_MAX);
    if (!number || *number == 0)
        return std::nullopt;
    std::string_view rest = line.substr(space + 1);
    auto size = ParseDecimal(rest.substr(0, rest.find(' ')), LLONG_MAX);
    if (!size)
        return std::nullopt;
    return TScanEntry{static_cast<int>(*number), *size};
}

}  // namespace fervane::pop3
