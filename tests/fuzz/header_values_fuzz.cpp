// The header value helpers: a stored message scanned for a prefix in pieces,
// the address and name of From values, encoded words, quoted-printable and
// base64 lines, and the safe file name of a mailbox.

#include "delivery/HeaderValues.h"
#include "pop3/HeaderDecode.h"
#include "store/SafeFileName.h"
#include "tests/fuzz/FuzzInput.h"

#include <string>

using namespace fervane::delivery;
using namespace fervane::store;
using namespace fervane::pop3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view content;
    const auto pieces = fervane::fuzz::Pieces(data, size, content);

    // Pieces of any size find the same value as the whole text.
    THeaderValueScanner split("From: ");
    for (auto piece : pieces)
        if (split.Feed(piece))
            break;
    split.Finish();
    THeaderValueScanner whole("From: ");
    whole.Feed(content);
    whole.Finish();
    FUZZ_CHECK(split.Found() == whole.Found());
    FUZZ_CHECK(split.Value() == whole.Value());
    FUZZ_CHECK(split.Value().size() <= THeaderValueScanner::kMaxValue);

    const std::string first(content.substr(0, std::min<std::size_t>(content.find('\n'), content.size())));
    const std::string address = AddressPart(first);
    FUZZ_CHECK(address.size() <= first.size());
    const std::string name = NamePart(first);
    FUZZ_CHECK(name.find_first_of("\"'()/:[]\\") == std::string::npos);
    const std::string trimmed = TrimValue(first);
    FUZZ_CHECK(trimmed.empty() || (static_cast<unsigned char>(trimmed.front()) > ' ' &&
                                   static_cast<unsigned char>(trimmed.back()) > ' '));

    (void)DecodeHeaderWords(first);
    std::string value;
    (void)HeaderValue(first, "subject: ", value);
    (void)QuotedParameter(first, "boundary");
    (void)QuotedParameter(first, "filename");
    std::string converted;
    (void)ConvertToUtf8(first.substr(0, 20), content, converted);

    TQuotedLineDecoder qp;
    std::string bytes;
    for (auto piece : pieces) {
        std::string line(piece);
        (void)qp.DecodeQuotedLine(line);
        DecodeBase64Line(piece, bytes);
    }

    const std::string safe = SafeFileName(first);
    FUZZ_CHECK(safe != "." && safe != "..");
    for (char c : safe)
        FUZZ_CHECK(c != '/' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    return 0;
}
