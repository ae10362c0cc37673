/*
 * Finds header values in a stored message and cuts address and display name out of them. One
 * scanner per prefix works as a state machine that keeps its place between pieces, so a line may
 * be split anywhere across two blocks. Both file readers hand a read callback to ScanValues, which
 * feeds each block to the scanners still searching and collects their values only if no read
 * failed. The text helpers below work on such a value without any file.
 */
#include "delivery/HeaderValues.h"

#include "pop3/HeaderDecode.h"
#include "smtp/BlockFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace fervane::delivery {
namespace {

bool BlankOrControl(char c)
{
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative there and be trimmed as if they were blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

THeaderValueScanner::THeaderValueScanner(std::string prefix) : FPrefix(std::move(prefix)) {}

// Not each turn of the loop consumes a byte: a change of state may leave the byte at `at` for the
// next state to handle. State, matched count and value outlive the call, so the next piece goes on
// where this one ended.
bool THeaderValueScanner::Feed(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size() && FState != TState::Found) {
        switch (FState) {
        case TState::LineStart: {
            const char c = bytes[at];
            // Reached only with an empty prefix, since a longer one moves to Matching as soon as
            // its last byte compares equal. No byte is consumed, so the line's first byte belongs
            // to the value.
            if (FCompared == FPrefix.size()) {
                FState = TState::Matching;
                break;
            }
            if (c == FPrefix[FCompared]) {
                ++FCompared;
                ++at;
                if (FCompared == FPrefix.size())
                    FState = TState::Matching;
                break;
            }
            FCompared = 0;
            // A mismatch on LF has already ended the line, so the comparison restarts at once.
            // With "From:" and the text "Fr\nFrom: a", skipping to the next LF here would lose the
            // second line.
            FState = c == '\n' ? TState::LineStart : TState::Skipping;
            ++at;
            break;
        }
        case TState::Matching: {
            const std::size_t end = bytes.find('\n', at);
            const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
            // FValue never grows past kMaxValue, so this cannot wrap below zero. At zero room
            // nothing is appended, but the scan still runs to the LF so that the line's end is
            // seen.
            const std::size_t room = kMaxValue - FValue.size();
            FValue.append(bytes.substr(at, std::min(stop - at, room)));
            at = stop;
            if (end != std::string_view::npos) {
                ++at;
                FState = TState::Continued;
            }
            break;
        }
        case TState::Continued: {
            // A folded line goes on after a line break and a blank; the
            // line break goes, the blank stays.
            if (bytes[at] != ' ' && bytes[at] != '\t') {
                FState = TState::Found;
                break;
            }
            // The CR of the line break just passed goes here, while the blank is left for Matching
            // to append: "Subject: one\r\n two" gives " one two" after the prefix. The value can
            // be empty when the first line held nothing after the prefix.
            if (!FValue.empty() && FValue.back() == '\r')
                FValue.pop_back();
            FState = TState::Matching;
            break;
        }
        case TState::Skipping: {
            const std::size_t end = bytes.find('\n', at);
            if (end == std::string_view::npos) {
                at = bytes.size();
            } else {
                at = end + 1;
                FCompared = 0;
                FState = TState::LineStart;
            }
            break;
        }
        case TState::Found:
            break;
        }
    }
    return FState == TState::Found;
}

void THeaderValueScanner::Finish()
{
    // An empty prefix matches every line, the first one included.
    if (FState == TState::Matching || FState == TState::Continued
        || (FState == TState::LineStart && FCompared == FPrefix.size()))
        FState = TState::Found;
}

std::string THeaderValueScanner::Value() const
{
    return FState == TState::Found ? TrimValue(FValue) : std::string();
}

std::string ReadHeaderValue(const std::string& path, std::string_view prefix)
{
    // There is an entry for each prefix even when the open or a read fails, so front() has one to
    // return.
    return ReadHeaderValues(path, {prefix}).front();
}

namespace {

// Where a message's header ends: after its first empty line (LF, or CR LF).
class THeaderEnd {
public:
    // How much of `bytes` still belongs to the header: all of it until the
    // empty line is seen, then up to and including it.
    std::size_t Feed(std::string_view bytes)
    {
        // FEmpty is kept between calls, so an empty line split over two blocks is still seen. For
        // "A: b\r\n\r\nbody" the second LF is at index 7 and the result is 8, the header with its
        // empty line.
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            if (bytes[at] == '\n') {
                if (FEmpty) {
                    FEnded = true;
                    return at + 1;
                }
                FEmpty = true;
            } else if (bytes[at] != '\r') {
                FEmpty = false;
            }
        }
        return bytes.size();
    }
    bool Ended() const { return FEnded; }

private:
    bool FEmpty = true;  // the current line has had nothing but CR so far
    bool FEnded = false;
};

// The values of the prefixes in one pass over what `read` gives (a count, 0
// at the end, below 0 on an error); `readable` says whether it read to the
// end or to every value without an error.
std::vector<std::string> ScanValues(const std::function<long long(char*, std::size_t)>& read,
                                    const std::vector<std::string_view>& prefixes, std::size_t blockSize,
                                    bool* readable, THeaderScope scope = THeaderScope::WholeFile)
{
    THeaderEnd header;
    std::vector<std::string> values(prefixes.size());
    std::vector<THeaderValueScanner> scanners;
    scanners.reserve(prefixes.size());
    for (const std::string_view prefix : prefixes)
        scanners.emplace_back(std::string(prefix));
    char buffer[kHeaderReadBlock];
    // A size of 0 would make a read return 0, which counts as the end of the file; one above the
    // buffer would write past it.
    blockSize = std::clamp<std::size_t>(blockSize, 1, sizeof buffer);
    std::size_t searching = scanners.size();
    bool failed = false;
    while (searching > 0) {
        const long long got = read(buffer, blockSize);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) {
            for (THeaderValueScanner& scanner : scanners)
                scanner.Finish();
            break;
        }
        std::string_view piece(buffer, static_cast<std::size_t>(got));
        if (scope == THeaderScope::Header)
            piece = piece.substr(0, header.Feed(piece));
        // A scanner that has found its line is passed over, so it lowers the count just once and
        // the loop ends when the last one is done.
        for (THeaderValueScanner& scanner : scanners)
            if (!scanner.Found() && scanner.Feed(piece))
                --searching;
        // With WholeFile the header tracker is fed nothing, so this holds only for the Header
        // scope.
        if (header.Ended()) {
            for (THeaderValueScanner& scanner : scanners)
                scanner.Finish();
            break;
        }
    }
    // After a read error even values already found are dropped, so a caller gets all entries or
    // only empty ones.
    if (!failed)
        for (std::size_t i = 0; i < scanners.size(); ++i)
            values[i] = scanners[i].Value();
    if (readable)
        *readable = !failed;
    return values;
}

}  // namespace

std::vector<std::string> ReadHeaderValues(const std::string& path, const std::vector<std::string_view>& prefixes,
                                          std::size_t blockSize, bool* readable, THeaderScope scope)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (readable)
            *readable = false;
        // Callers index the result by prefix, so it keeps its full length here too.
        return std::vector<std::string>(prefixes.size());
    }
    auto read = [fd](char* buffer, std::size_t capacity) -> long long {
        // A signal may interrupt the read before it has delivered anything; that is tried again
        // instead of being taken for an unreadable file.
        for (;;) {
            const ssize_t got = ::read(fd, buffer, capacity);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    };
    std::vector<std::string> values = ScanValues(read, prefixes, blockSize, readable, scope);
    ::close(fd);
    return values;
}

std::vector<std::string> ReadHeaderValues(const smtp::TBlockFile& file, const std::vector<std::string_view>& prefixes,
                                          std::size_t blockSize, bool* readable)
{
    std::uint64_t offset = 0;
    auto read = [&](char* buffer, std::size_t capacity) -> long long {
        const long long got = file.ReadAt(offset, buffer, capacity);
        // Moves on by what was really read, so a short read leaves no gap; an error or the end
        // leaves the offset alone.
        if (got > 0)
            offset += static_cast<std::uint64_t>(got);
        return got;
    };
    return ScanValues(read, prefixes, blockSize, readable);
}

std::string TrimValue(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && BlankOrControl(text[begin]))
        ++begin;
    while (end > begin && BlankOrControl(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string AddressPart(std::string_view value)
{
    if (value.empty())
        return {};
    const std::size_t open = value.find('<');
    const std::size_t close = value.find('>');
    if (open != std::string_view::npos && close != std::string_view::npos) {
        if (close < open)
            return {};
        return TrimValue(value.substr(open + 1, close - open - 1));
    }
    if (value.find('@') != std::string_view::npos)
        return TrimValue(value);
    return {};
}

std::string NamePart(std::string_view value)
{
    if (value.empty())
        return {};
    const std::size_t open = value.find('<');
    // Trimming comes after stripping, because removing quotes can lay bare blanks inside them: "\"
    // Ann \" <a@b>" gives "Ann".
    if (open != std::string_view::npos)
        return TrimValue(StripSpecials(value.substr(0, open)));
    if (value.find('@') == std::string_view::npos)
        return TrimValue(StripSpecials(value));
    return {};
}

std::string DecodedNamePart(std::string_view value)
{
    if (value.empty())
        return {};
    const std::size_t open = value.find('<');
    // The bracket is sought in the raw value, so one that appears only by decoding cannot split
    // the name. Decoding comes before stripping, since an encoded word may itself contain
    // characters that StripSpecials removes, such as the slash of Base64.
    if (open != std::string_view::npos)
        return TrimValue(StripSpecials(pop3::DecodeHeaderWords(value.substr(0, open))));
    if (value.find('@') == std::string_view::npos)
        return TrimValue(StripSpecials(pop3::DecodeHeaderWords(value)));
    return {};
}

std::string StripSpecials(std::string_view text)
{
    // All of these are ASCII, so no byte of a multi-byte UTF-8 character matches and such
    // characters stay whole.
    static constexpr std::string_view kSpecials = "\"'()/:[]\\";
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
        if (kSpecials.find(c) == std::string_view::npos)
            result.push_back(c);
    return result;
}

}  // namespace fervane::delivery
