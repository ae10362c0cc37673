#include "smtp/MessageComposer.h"

#include "smtp/BlockFile.h"
#include "smtp/ContentEncoders.h"
#include "smtp/MessageFields.h"

#include <memory>

namespace fervane::smtp {
namespace {

constexpr std::size_t kTextBlock = 2048;
constexpr std::size_t kStoredBlock = 65536;

void SendLine(ContentSink& sink, std::string line)
{
    line += "\r\n";
    sink.sendContent(line);
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TextPartType(bool eightBit)
{
    return eightBit ? "Content-Type: text/plain; charset=\"utf-8\"" : "Content-Type: text/plain; charset=\"us-ascii\"";
}

void SendAttachment(const std::string& path, ContentSink& sink)
{
    sink.notice(SendMailInfo::Sending_Attachment, path);
    BlockFile file;
    if (!file.open(path)) {
        sink.notice(SendMailInfo::Attachment_Failed, path);
        return;
    }
    const std::string name = BaseName(path);
    SendLine(sink, "--" + std::string(kBoundary));
    SendLine(sink, "Content-Type: application/octet-stream; name=\"" + name + "\"");
    SendLine(sink, "Content-Transfer-Encoding: base64");
    SendLine(sink, "Content-Disposition: attachment; filename=\"" + name + "\"");
    SendLine(sink, "");
    sink.notice(SendMailInfo::Attachment_Size, std::to_string(file.size()));

    Base64LineEncoder encoder;
    std::uint64_t done = 0;
    std::string line;
    const Base64LineEncoder::LineSink emit = [&](std::string_view encoded) {
        if (sink.aborted())
            return;
        line.assign(encoded);
        line += "\r\n";
        sink.sendContent(line);
        if (encoded.size() == 76) {
            done += Base64LineEncoder::kLineBytes;
            sink.notice(SendMailInfo::Attachment_Bytes, std::to_string(done));
        }
    };
    auto block = std::make_unique<char[]>(Base64LineEncoder::kBlockBytes);
    std::uint64_t total = 0;
    for (;;) {
        if (sink.aborted())
            return;
        const long long n = file.read(block.get(), Base64LineEncoder::kBlockBytes);
        if (n < 0) {
            // The part has begun: a short attachment must not go out as if whole.
            sink.notice(SendMailInfo::Attachment_Failed, path);
            sink.failContent(SendMailError::Internal_Error, "Cannot read attachment \"" + path + "\"");
            return;
        }
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        encoder.feed(std::string_view(block.get(), static_cast<std::size_t>(n)), emit);
    }
    encoder.finish(emit);
    if (!sink.aborted())
        sink.notice(SendMailInfo::Attachment_Bytes, std::to_string(total));
}

}  // namespace

RecipientEntry SplitRecipient(const std::string& entry)
{
    const auto bar = entry.find('|');
    if (bar == std::string::npos)
        return {entry, {}};
    return {entry.substr(0, bar), entry.substr(bar + 1, 999)};
}

void ComposeMessage(const MessageFields& f, ContentSink& sink)
{
    std::string text;
    for (const auto& line : f.MailText) {
        text += line;
        text += "\r\n";
    }
    const bool quoted = NeedsQuotedPrintable(text);
    const bool eightBit = HasEightBitBytes(text);
    const bool multipart = !f.Attachments.empty();

    // Header block.
    SendLine(sink, "From: " + EncodeDisplayName(f.FROM_Name) + " <" + f.FROM_Address + ">");
    for (const auto& entry : f.ListTo) {
        if (sink.aborted())
            return;
        const auto r = SplitRecipient(entry);
        SendLine(sink, r.name.empty() ? "To: " + r.address : "To: " + EncodeDisplayName(r.name) + " <" + r.address + ">");
    }
    for (const auto& entry : f.Listcc) {
        if (sink.aborted())
            return;
        const auto r = SplitRecipient(entry);
        SendLine(sink, r.name.empty() ? "cc: " + r.address : "cc: " + EncodeDisplayName(r.name) + " <" + r.address + ">");
    }
    if (!f.Subject.empty())
        SendLine(sink, EncodeHeader("Subject: " + f.Subject));
    SendLine(sink, "Mime-Version: 1.0");
    if (!multipart) {
        SendLine(sink, TextPartType(eightBit));
        if (quoted)
            SendLine(sink, "Content-Transfer-Encoding: quoted-printable");
    } else {
        SendLine(sink, "Content-Type: multipart/mixed; boundary=\"" + std::string(kBoundary) + "\"");
    }
    for (const auto& header : f.Headers)
        SendLine(sink, EncodeHeader(header));
    SendLine(sink, "");

    if (multipart && !f.MailText.empty()) {
        SendLine(sink, "--" + std::string(kBoundary));
        SendLine(sink, TextPartType(eightBit));
        if (quoted)
            SendLine(sink, "Content-Transfer-Encoding: quoted-printable");
        SendLine(sink, "");
    }

    // Fed data goes out as it comes, until the feeder hands back nothing.
    std::string piece;
    std::uint64_t fed = 0;
    for (;;) {
        if (sink.aborted())
            return;
        piece.clear();
        if (!sink.feedData(piece) || piece.empty())
            break;
        fed += piece.size();
        sink.notice(SendMailInfo::Sending_Message, std::to_string(fed));
        sink.sendContent(piece);
    }

    if (!f.MailText.empty()) {
        sink.notice(SendMailInfo::Text_Size, std::to_string(text.size()));
        QuotedPrintableEncoder qp;
        for (std::size_t done = 0; done < text.size();) {
            if (sink.aborted())
                return;
            const std::string_view block = std::string_view(text).substr(done, kTextBlock);
            if (quoted)
                sink.sendContent(qp.encode(block));
            else
                sink.sendContent(block);
            done += block.size();
            sink.notice(SendMailInfo::Sending_Message, std::to_string(done));
        }
        SendLine(sink, "");
    }

    if (multipart) {
        for (const auto& path : f.Attachments) {
            if (sink.aborted())
                return;
            SendAttachment(path, sink);
        }
        if (sink.aborted())
            return;
        SendLine(sink, "--" + std::string(kBoundary) + "--");
        SendLine(sink, "");
    }
}

void SendStoredMessage(BlockFile& file, const std::string& fileName,
                       const std::vector<std::string>& headers, ContentSink& sink)
{
    sink.notice(SendMailInfo::Sending_Message, fileName);
    auto block = std::make_unique<char[]>(kStoredBlock);
    auto sendHeaders = [&] {
        for (const auto& header : headers)
            SendLine(sink, EncodeHeader(header));
    };

    // Until the empty line that ends the header block is found, the file is
    // scanned so that the extra header lines can go in front of it. A CR at
    // the end of a block is held back until the next block shows whether an
    // LF follows.
    bool inHeader = true;
    bool lineHasBytes = false;
    std::string pending;
    for (;;) {
        if (sink.aborted()) {
            file.close();
            return;
        }
        const long long n = file.read(block.get(), kStoredBlock);
        if (n < 0) {
            file.close();
            sink.failContent(SendMailError::Internal_Error, "Cannot read message file \"" + fileName + "\"");
            return;
        }
        if (n == 0)
            break;
        std::string_view data(block.get(), static_cast<std::size_t>(n));
        if (!inHeader) {
            sink.sendContent(data);
            continue;
        }
        pending.append(data);
        std::size_t i = 0;
        bool carry = false;
        for (; i < pending.size(); ++i) {
            const char c = pending[i];
            if (c != '\r' && c != '\n') {
                lineHasBytes = true;
                continue;
            }
            if (!lineHasBytes) {
                inHeader = false;
                break;
            }
            if (c == '\r') {
                if (i + 1 == pending.size()) {
                    carry = true;
                    break;
                }
                if (pending[i + 1] == '\n')
                    ++i;
            }
            lineHasBytes = false;
        }
        if (!inHeader) {
            sink.sendContent(std::string_view(pending).substr(0, i));
            sendHeaders();
            sink.sendContent(std::string_view(pending).substr(i));
            pending.clear();
        } else if (carry) {
            sink.sendContent(std::string_view(pending).substr(0, i));
            pending.erase(0, i);
        } else {
            sink.sendContent(pending);
            pending.clear();
        }
    }
    file.close();
    if (inHeader) {
        // A file of header lines only: the extra lines follow its last line.
        if (!pending.empty()) {
            sink.sendContent(pending);
            lineHasBytes = false;
        }
        if (!headers.empty()) {
            if (lineHasBytes)
                sink.sendContent("\r\n");
            sendHeaders();
        }
    }
}

}  // namespace fervane::smtp
