// The IMAP side: responses cut from received pieces (literals skipped, every
// response bounded) and judged, command strings and folder names encoded.
// Whatever the server sends, the reader gives the same responses however the
// bytes are split, keeps no more than its bound, and a judged response is of
// one kind with the fields that kind has; nothing encoded for a command line
// can end it early.

#include "imap/ImapCommands.h"
#include "imap/ImapReply.h"
#include "tests/fuzz/FuzzInput.h"

#include <string>
#include <vector>

using namespace fervane::imap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view content;
    const auto pieces = fervane::fuzz::Pieces(data, size, content);

    TResponseReader split;
    std::vector<std::string> responses;
    for (auto piece : pieces) {
        for (auto& r : split.Feed(piece))
            responses.push_back(std::move(r));
        FUZZ_CHECK(split.Partial().size() <= TResponseReader::kResponseLimit);
    }
    TResponseReader whole;
    FUZZ_CHECK(whole.Feed(content) == responses);
    FUZZ_CHECK(whole.Overlong() == split.Overlong());
    FUZZ_CHECK(whole.Partial() == split.Partial());

    for (const auto& line : responses) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        FUZZ_CHECK(line.size() <= TResponseReader::kResponseLimit);
        const TResponse r = JudgeResponse(line);
        FUZZ_CHECK(r.Line == line);
        switch (r.Kind) {
        case TResponseKind::Tagged:
            FUZZ_CHECK(!r.Tag.empty() && r.Tag != "*" && r.Tag != "+");
            FUZZ_CHECK(r.Status == TStatus::Ok || r.Status == TStatus::No || r.Status == TStatus::Bad
                       || r.Status == TStatus::Bye);
            break;
        case TResponseKind::Untagged:
            FUZZ_CHECK(line.starts_with("* ") || line == "*");
            FUZZ_CHECK(r.Status == TStatus::None || r.Data.empty());
            break;
        case TResponseKind::Continuation:
            FUZZ_CHECK(line.starts_with('+') && r.Status == TStatus::None);
            break;
        case TResponseKind::Invalid:
            FUZZ_CHECK(r.Status == TStatus::None && r.Tag.empty());
            break;
        }
        for (const char c : r.Code)
            FUZZ_CHECK(!(c >= 'a' && c <= 'z') && c != ' ' && c != ']');
        for (const char c : CleanLine(line))
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        for (const auto& word : CapabilityWords(r.CodeArgs))
            FUZZ_CHECK(!word.empty() && word.find(' ') == std::string::npos);
    }

    // The content as a folder name, a user or a password.
    if (const auto folder = FolderName(content)) {
        for (const char c : *folder)
            FUZZ_CHECK(c >= 0x20 && c < 0x7f);
        FUZZ_CHECK(FormOf(*folder) != TStringForm::Literal);
    }
    if (FormOf(content) != TStringForm::Literal) {
        const std::string text = AString(content);
        FUZZ_CHECK(!HasLineBreakOrNul(text));
        // Undoing the escapes gives the text back.
        if (text.starts_with('"')) {
            std::string back;
            for (std::size_t i = 1; i + 1 < text.size(); ++i) {
                if (text[i] == '\\')
                    ++i;
                else
                    FUZZ_CHECK(text[i] != '"');
                back += text[i];
            }
            FUZZ_CHECK(back == content);
        } else {
            FUZZ_CHECK(text == content);
        }
    }
    return 0;
}
