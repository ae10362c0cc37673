/*
 * Cuts a stream of received bytes into IMAP responses and sorts one response into its kind, tag,
 * status, code and text. TResponseReader::Feed keeps the unfinished line, the lines before a
 * literal and the octets still to skip between calls, so the bytes may arrive in pieces of
 * whatever size. The strings it returns have the form JudgeResponse takes. Both rest on TakeWord
 * and StatusOf: the reader to tell whether a line can announce a literal, the judge to tell a
 * status from data. After an overlong response the reader takes nothing until Clear.
 */
#include "imap/ImapReply.h"

#include "support/host/Convert.h"

#include <algorithm>
#include <cctype>

namespace fervane::imap {
namespace {

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The next space-separated word of `rest`, taken off it.
std::string_view TakeWord(std::string_view& rest)
{
    // One space is taken per call, so a leading or doubled space gives an empty word;
    // JudgeResponse rejects an empty tag and CapabilityWords drops such words.
    const auto end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return word;
}

TStatus StatusOf(std::string_view word)
{
    const std::string w = Upper(word);
    if (w == "OK")
        return TStatus::Ok;
    if (w == "NO")
        return TStatus::No;
    if (w == "BAD")
        return TStatus::Bad;
    if (w == "BYE")
        return TStatus::Bye;
    if (w == "PREAUTH")
        return TStatus::PreAuth;
    return TStatus::None;
}

// "[CODE args] text" -> code, args, text.
void TakeCode(std::string_view rest, TResponse& response)
{
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        // "[APPENDUID 38505 3955] done" gives Code "APPENDUID", CodeArgs "38505 3955" and Text
        // "done". Without a closing bracket the whole rest, bracket included, becomes Text.
        if (close != std::string_view::npos) {
            std::string_view inside = rest.substr(1, close - 1);
            response.Code = Upper(TakeWord(inside));
            response.CodeArgs = std::string(inside);
            rest.remove_prefix(close + 1);
            if (rest.starts_with(' '))
                rest.remove_prefix(1);
        }
    }
    response.Text = std::string(rest);
}

// The octets a line announces with "{n}" or "{n+}" at its end; -1 when none.
long long LiteralAnnounced(std::string_view line)
{
    if (!line.ends_with('}'))
        return -1;
    const auto open = line.rfind('{');
    if (open == std::string_view::npos)
        return -1;
    // The length leaves out both braces: for "{310+}" open is 0 and the size 6, so four
    // characters, "310+", remain.
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (digits.ends_with('+'))
        digits.remove_suffix(1);
    // Twelve digits at most keep n below 10^12, so the sum cannot overflow.
    if (digits.empty() || digits.size() > 12)
        return -1;
    long long n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Only a data response carries literals (a status response's text is text).
bool MayHoldLiteral(std::string_view line)
{
    // Without this test a status text that happens to end in "{5}" would make the reader swallow
    // the first five octets of the next response.
    if (!line.starts_with("* "))
        return false;
    std::string_view rest = line.substr(2);
    return StatusOf(TakeWord(rest)) == TStatus::None;
}

}  // namespace

TResponse JudgeResponse(std::string_view line)
{
    TResponse r;
    r.Line = std::string(line);
    if (line.starts_with('+')) {
        r.Kind = TResponseKind::Continuation;
        std::string_view rest = line.substr(1);
        if (rest.starts_with(' '))
            rest.remove_prefix(1);
        TakeCode(rest, r);
        return r;
    }
    std::string_view rest = line;
    const std::string_view tag = TakeWord(rest);
    if (tag.empty())
        return r;
    if (tag == "*") {
        r.Kind = TResponseKind::Untagged;
        // The status is read from a copy, so that `rest` still holds the first word when it turns
        // out to be data: "* 3 EXISTS" gives Data "3 EXISTS".
        std::string_view after = rest;
        r.Status = StatusOf(TakeWord(after));
        if (r.Status == TStatus::None)
            r.Data = std::string(rest);
        else
            TakeCode(after, r);
        return r;
    }
    // Bytes from 0x80 up fail one of the two bounds, whether char is signed or not.
    const bool tagChars = std::all_of(tag.begin(), tag.end(), [](char c) {
        return c > ' ' && c < 0x7f && c != '(' && c != ')' && c != '{' && c != '%' && c != '"' && c != '\\';
    });
    std::string_view after = rest;
    r.Status = StatusOf(TakeWord(after));
    if (!tagChars || r.Status == TStatus::None || r.Status == TStatus::PreAuth) {
        // An Invalid response carries no status; only Line is filled in.
        r.Status = TStatus::None;
        return r;  // Invalid
    }
    r.Kind = TResponseKind::Tagged;
    r.Tag = std::string(tag);
    TakeCode(after, r);
    return r;
}

std::vector<std::string> CapabilityWords(std::string_view text)
{
    std::vector<std::string> words;
    while (!text.empty()) {
        const std::string_view word = TakeWord(text);
        if (!word.empty())
            words.emplace_back(word);
    }
    return words;
}

bool Offers(const std::vector<std::string>& capabilities, std::string_view capability)
{
    return std::any_of(capabilities.begin(), capabilities.end(),
                       [&](const std::string& word) { return host::SameText(word, capability); });
}

std::string CleanLine(std::string_view line)
{
    constexpr std::size_t kShown = 400;
    std::string out;
    // The cut counts bytes of the input: 401 bytes come out as 400 and "...".
    for (const char c : line.substr(0, kShown)) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f) ? ' ' : c;
    }
    if (line.size() > kShown)
        out += "...";
    return out;
}

std::vector<std::string> TResponseReader::Feed(std::string_view bytes)
{
    std::vector<std::string> out;
    while (!bytes.empty() && !FOverlong) {
        // Skipping comes before the search for LF, because a literal may itself hold line feeds
        // that end nothing. A literal longer than this chunk goes on being skipped in the next
        // Feed.
        if (FSkip > 0) {
            const auto n = std::min<std::uint64_t>(FSkip, bytes.size());
            FSkip -= n;
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const auto lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        // Checked before appending, so the held text never passes kResponseLimit. A CR counts,
        // skipped literal octets do not. Responses completed earlier in this call are still
        // returned.
        if (FDone.size() + FLine.size() + piece.size() > kResponseLimit) {
            FOverlong = true;
            break;
        }
        FLine.append(piece);
        if (lf == std::string_view::npos)
            break;
        bytes.remove_prefix(lf + 1);
        // The CR is looked for in FLine, not in `piece`: it may have come with the previous Feed
        // and the LF with this one.
        if (FLine.ends_with('\r'))
            FLine.pop_back();
        // The line after a literal does not begin with "* ", so MayHoldLiteral needs the response
        // from its start, while the announcement stands at the end of the current line.
        const std::string whole = FDone + FLine;
        const long long literal = MayHoldLiteral(whole) ? LiteralAnnounced(FLine) : -1;
        FLine.clear();
        if (literal >= 0) {
            // The next line is joined on without a separator: "* 1 FETCH (BODY[] {5}", five octets
            // and ")" become the one response "* 1 FETCH (BODY[] {5})".
            FDone = whole;
            FSkip = static_cast<std::uint64_t>(literal);
            continue;
        }
        FDone.clear();
        out.push_back(whole);
    }
    return out;
}

// Also lifts FOverlong, without which Feed would go on returning nothing.
void TResponseReader::Clear()
{
    FLine.clear();
    FDone.clear();
    FSkip = 0;
    FOverlong = false;
}

}  // namespace fervane::imap
