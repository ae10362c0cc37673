#include "smtp/AttachmentPart.h"

#include "smtp/ContentLines.h"

namespace fervane::smtp {
namespace {

constexpr std::size_t kStoredBlock = 65536;

// Whether a file can go as a message/rfc822 part in the 7bit encoding, the
// only one safe on every path (RFC 2046 5.2.1 allows no quoted-printable or
// base64 there): a header field first, then only ASCII without NUL, CR LF
// line ends, lines of at most 998 octets, and no line that could be taken
// for this message's boundary.
bool SevenBitMessage(const std::string& path)
{
    TBlockFile file;
    if (!file.Open(path) || file.Size() == 0)
        return false;
    auto block = std::make_unique<char[]>(kStoredBlock);
    std::size_t line = 0;   // octets of the current line so far
    std::string head;       // the start of the current line, enough to compare with the boundary
    bool afterCr = false;
    bool first = true;      // in the first line
    bool firstHasColon = false;
    const std::string dashes = "--" + std::string(kBoundary);
    for (;;) {
        const long long n = file.Read(block.get(), kStoredBlock);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (long long k = 0; k < n; ++k) {
            const auto c = static_cast<unsigned char>(block[static_cast<std::size_t>(k)]);
            if (afterCr) {
                if (c != '\n')
                    return false;
                afterCr = false;
                if (first && !firstHasColon)
                    return false;
                if (head == dashes)
                    return false;
                first = false;
                line = 0;
                head.clear();
                continue;
            }
            if (c == '\r') {
                afterCr = true;
                continue;
            }
            if (c == 0 || c == '\n' || c > 127 || ++line > 998)
                return false;
            if (first && c == ':')
                firstHasColon = line > 1;
            if (first && !firstHasColon && (c <= ' ' || c == 127))
                return false;
            if (head.size() < dashes.size())
                head += static_cast<char>(c);
        }
    }
    return !afterCr && !first && head != dashes;
}

}  // namespace

bool TAttachmentPart::Begin(const std::string& path, TContentSink& sink)
{
    FPath = path;
    sink.Notice(SendMailInfo::Sending_Attachment, path);
    // A message that can go as it is is attached as a message, which mail
    // programs show as one; else its bytes go in base64.
    FAsMessage = SevenBitMessage(path);
    if (!FFile.Open(path)) {
        sink.Notice(SendMailInfo::Attachment_Failed, path);
        return false;
    }
    const std::string contentType = FAsMessage ? "message/rfc822" : "application/octet-stream; name=\"" + BaseName(path) + "\"";
    SendLine(sink, "--" + std::string(kBoundary));
    SendLine(sink, "Content-Type: " + contentType);
    SendLine(sink, std::string("Content-Transfer-Encoding: ") + (FAsMessage ? "7bit" : "base64"));
    SendLine(sink, "Content-Disposition: attachment; filename=\"" + BaseName(path) + "\"");
    SendLine(sink, "");
    sink.Notice(SendMailInfo::Attachment_Size, std::to_string(FFile.Size()));
    FBlock = std::make_unique<char[]>(FAsMessage ? kStoredBlock : TBase64LineEncoder::kBlockBytes);
    return true;
}

bool TAttachmentPart::Step(TContentSink& sink)
{
    return FAsMessage ? StepMessage(sink) : StepBase64(sink);
}

// The part has begun: a short attachment must not go out as if whole.
void TAttachmentPart::ReadFailed(TContentSink& sink)
{
    FFile.Close();
    sink.Notice(SendMailInfo::Attachment_Failed, FPath);
    sink.FailContent(SendMailError::Internal_Error, "Cannot read attachment \"" + FPath + "\"");
}

bool TAttachmentPart::StepMessage(TContentSink& sink)
{
    const long long n = FFile.Read(FBlock.get(), kStoredBlock);
    if (n < 0) {
        ReadFailed(sink);
        return false;
    }
    if (n == 0) {
        FFile.Close();
        // The line break before the next boundary belongs to the boundary:
        // the part holds the file's bytes exactly.
        if (!sink.Aborted())
            sink.SendContent("\r\n");
        return false;
    }
    sink.SendContent(std::string_view(FBlock.get(), static_cast<std::size_t>(n)));
    FTotal += static_cast<std::uint64_t>(n);
    sink.Notice(SendMailInfo::Attachment_Bytes, std::to_string(FTotal));
    return true;
}

bool TAttachmentPart::StepBase64(TContentSink& sink)
{
    const TBase64LineEncoder::TLineSink emit = [&](std::string_view encoded) {
        if (sink.Aborted())
            return;
        FLine.assign(encoded);
        FLine += "\r\n";
        sink.SendContent(FLine);
        if (encoded.size() == 76) {
            FEncoded += TBase64LineEncoder::kLineBytes;
            sink.Notice(SendMailInfo::Attachment_Bytes, std::to_string(FEncoded));
        }
    };
    const long long n = FFile.Read(FBlock.get(), TBase64LineEncoder::kBlockBytes);
    if (n < 0) {
        ReadFailed(sink);
        return false;
    }
    if (n == 0) {
        FFile.Close();
        FEncoder.Finish(emit);
        if (!sink.Aborted())
            sink.Notice(SendMailInfo::Attachment_Bytes, std::to_string(FTotal));
        return false;
    }
    FTotal += static_cast<std::uint64_t>(n);
    FEncoder.Feed(std::string_view(FBlock.get(), static_cast<std::size_t>(n)), emit);
    return true;
}

}  // namespace fervane::smtp
