/*
 * Builds the SIZE and BODY parameters for a message, either composed from its fields or stored in
 * an already open file. Each parameter is added only if the caller says it is offered, and starts
 * with a blank, so the text can follow directly on a command. Sizes come from lengths and file
 * sizes alone, while the 8-bit test reads a stored file until it finds such a byte.
 */
#include "smtp/MailFromParameters.h"

#include "smtp/BlockFile.h"
#include "smtp/ContentEncoders.h"
#include "smtp/MessageFields.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace fervane::smtp {
namespace {

// Whether the open file holds a byte with the high bit set; read in blocks
// by position, so that the content is read later through the same open.
bool FileHasEightBit(const TBlockFile& file)
{
    char buffer[64 * 1024];
    for (std::uint64_t offset = 0;;) {
        const long long n = file.ReadAt(offset, buffer, sizeof buffer);
        // The end of the file and a read error both end the scan with false.
        if (n <= 0)
            return false;
        if (HasEightBitBytes(std::string_view(buffer, static_cast<std::size_t>(n))))
            return true;
        offset += static_cast<std::uint64_t>(n);
    }
}

// With a stored file the sum is the extra headers, each with its CR LF, plus the file; the other
// fields are ignored. A composed message gets an estimate.
std::uint64_t MessageSize(const TMessageFields& f, const TBlockFile* stored)
{
    std::uint64_t size = 0;
    for (const std::string& header : f.Headers)
        size += header.size() + 2;
    if (stored != nullptr)
        return size + stored->Size();
    size += 1024 + f.Subject.size() + f.FROM_Name.size() + f.FROM_Address.size();
    for (const auto* list : {&f.ListTo, &f.Listcc})
        for (const std::string& entry : *list)
            size += entry.size() + 4;
    for (const std::string& text : f.MailText)
        size += text.size() + 2;
    for (const std::string& path : f.Attachments) {
        TBlockFile file;
        // A file of 5700 bytes makes 7600 digits, 7800 with line ends, and counts as 8056. One
        // that cannot be opened adds nothing.
        if (file.Open(path))
            size += 256 + (file.Size() + 2) / 3 * 4 * 78 / 76;  // base64 lines of 76
    }
    return size;
}

}  // namespace

TMailFromParameters MailFromParameters(const TMessageFields& f, const TBlockFile* stored, bool offersSize,
                                       bool offers8BitMime)
{
    TMailFromParameters out;
    if (offersSize) {
        out.Text += " SIZE=" + std::to_string(MessageSize(f, stored));
        out.SentSize = true;
    }
    if (offers8BitMime) {
        bool eightBit = std::any_of(f.Headers.begin(), f.Headers.end(), HasEightBitBytes);
        // The file is read only if the headers have not already settled the answer.
        if (stored != nullptr)
            eightBit = eightBit || FileHasEightBit(*stored);
        else
            eightBit = eightBit || std::any_of(f.MailText.begin(), f.MailText.end(), HasEightBitBytes)
                || HasEightBitBytes(f.Subject) || HasEightBitBytes(f.FROM_Name);
        if (eightBit)
            out.Text += " BODY=8BITMIME";
    }
    return out;
}

}  // namespace fervane::smtp
