#pragma once

// The server's side of an IMAP dialogue as pure functions over bytes: the
// received stream cut into responses (a line, and with it the literals it
// announces with "{n}" at its end, which are skipped), and one response
// judged: tagged, untagged or a continuation; its status, its response code
// ("[TRYCREATE]", "[APPENDUID 38505 3955]", "[CAPABILITY ...]") and its
// text. Every response is bounded: a server that never ends a line, or a
// response longer than kResponseLimit, is no response.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fervane::imap {

enum class TResponseKind { Tagged, Untagged, Continuation, Invalid };
enum class TStatus { None, Ok, No, Bad, Bye, PreAuth };

struct TResponse {
    TResponseKind Kind = TResponseKind::Invalid;
    std::string Tag;       // of a tagged response
    TStatus Status = TStatus::None;
    std::string Code;      // the response code's atom, upper case ("TRYCREATE"); empty when none
    std::string CodeArgs;  // what follows it inside the brackets
    std::string Text;      // the human-readable text after status and code
    std::string Data;      // an untagged response without status: "CAPABILITY IMAP4rev1 ...", "3 EXISTS"
    std::string Line;      // the whole line (literals left out)
};

TResponse JudgeResponse(std::string_view line);

// The words of a CAPABILITY response's data or code arguments, as sent.
std::vector<std::string> CapabilityWords(std::string_view text);
// Whether the words name `capability` (letter case ignored).
bool Offers(const std::vector<std::string>& capabilities, std::string_view capability);

// The line for a log or a user: control characters replaced by blanks, cut
// after 400 characters.
std::string CleanLine(std::string_view line);

// Cuts the received bytes into responses. A line ends at LF (a CR before it is
// dropped); a line ending in "{n}" or "{n+}" announces n octets that belong to
// the response: they are skipped, and the response goes on with the line after
// them.
class TResponseReader {
public:
    static constexpr std::size_t kResponseLimit = 64 * 1024;  // bytes kept of one response

    // The complete responses in these bytes (the rest is kept for the next
    // Feed); after Overlong() nothing more is taken.
    std::vector<std::string> Feed(std::string_view bytes);
    // A response grew beyond kResponseLimit without ending.
    bool Overlong() const { return FOverlong; }
    // Bytes of an unfinished response are held (or a literal is being skipped).
    bool Started() const { return !FLine.empty() || FSkip > 0 || !FDone.empty(); }
    // The start of the unfinished response, for a failure's text.
    std::string Partial() const { return FDone + FLine; }
    void Clear();

private:
    std::string FLine;          // the line being received
    std::string FDone;          // the response's lines before a literal
    std::uint64_t FSkip = 0;    // literal octets still to skip
    bool FOverlong = false;
};

}  // namespace fervane::imap
