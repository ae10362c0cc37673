#include "smtp/MessageComposer.h"

#include "smtp/BlockFile.h"
#include "smtp/ContentEncoders.h"
#include "smtp/MessageFields.h"
#include "smtp/MessageHeaders.h"

#include <ctime>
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

// One header line of recipients, "Name: " and the entries separated by
// commas, folded between them.
std::string AddressHeader(std::string_view name, const std::vector<std::string>& entries)
{
    std::string line(name);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto r = SplitRecipient(entries[i]);
        if (i > 0)
            line += ", ";
        line += r.name.empty() ? r.address : EncodeDisplayName(r.name) + " <" + r.address + ">";
    }
    return FoldHeader(line);
}

// Whether a file can go as a message/rfc822 part in the 7bit encoding, the
// only one safe on every path (RFC 2046 5.2.1 allows no quoted-printable or
// base64 there): a header field first, then only ASCII without NUL, CR LF
// line ends, lines of at most 998 octets, and no line that could be taken
// for this message's boundary.
bool SevenBitMessage(const std::string& path)
{
    BlockFile file;
    if (!file.open(path) || file.size() == 0)
        return false;
    auto block = std::make_unique<char[]>(kStoredBlock);
    std::size_t line = 0;   // octets of the current line so far
    std::string head;       // the start of the current line, enough to compare with the boundary
    bool afterCr = false;
    bool first = true;      // in the first line
    bool firstHasColon = false;
    const std::string dashes = "--" + std::string(kBoundary);
    for (;;) {
        const long long n = file.read(block.get(), kStoredBlock);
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

// Opens the file of an attachment and writes the head of its part; false
// (and a notice) when the file cannot be opened.
bool BeginFilePart(const std::string& path, const std::string& contentType, const char* encoding, BlockFile& file,
                   ContentSink& sink)
{
    if (!file.open(path)) {
        sink.notice(SendMailInfo::Attachment_Failed, path);
        return false;
    }
    SendLine(sink, "--" + std::string(kBoundary));
    SendLine(sink, "Content-Type: " + contentType);
    SendLine(sink, std::string("Content-Transfer-Encoding: ") + encoding);
    SendLine(sink, "Content-Disposition: attachment; filename=\"" + BaseName(path) + "\"");
    SendLine(sink, "");
    sink.notice(SendMailInfo::Attachment_Size, std::to_string(file.size()));
    return true;
}

void SendMessagePart(const std::string& path, ContentSink& sink)
{
    BlockFile file;
    if (!BeginFilePart(path, "message/rfc822", "7bit", file, sink))
        return;
    auto block = std::make_unique<char[]>(kStoredBlock);
    std::uint64_t total = 0;
    for (;;) {
        if (sink.aborted())
            return;
        const long long n = file.read(block.get(), kStoredBlock);
        if (n < 0) {
            sink.notice(SendMailInfo::Attachment_Failed, path);
            sink.failContent(SendMailError::Internal_Error, "Cannot read attachment \"" + path + "\"");
            return;
        }
        if (n == 0)
            break;
        const std::string_view data(block.get(), static_cast<std::size_t>(n));
        sink.sendContent(data);
        total += data.size();
        sink.notice(SendMailInfo::Attachment_Bytes, std::to_string(total));
    }
    // The line break before the next boundary belongs to the boundary: the
    // part holds the file's bytes exactly.
    if (!sink.aborted())
        sink.sendContent("\r\n");
}

void SendAttachment(const std::string& path, ContentSink& sink)
{
    sink.notice(SendMailInfo::Sending_Attachment, path);
    // A message that can go as it is is attached as a message, which mail
    // programs show as one; else its bytes go in base64.
    if (SevenBitMessage(path)) {
        SendMessagePart(path, sink);
        return;
    }
    BlockFile file;
    if (!BeginFilePart(path, "application/octet-stream; name=\"" + BaseName(path) + "\"", "base64", file, sink))
        return;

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
    const std::string fromAddress = f.FROM_Header_Address.empty() ? f.FROM_Address : f.FROM_Header_Address;
    SendLine(sink, FoldHeader("From: " + (f.FROM_Name.empty() ? std::string() : EncodeDisplayName(f.FROM_Name) + " ")
                              + "<" + fromAddress + ">"));
    if (sink.aborted())
        return;
    if (!f.ListTo.empty())
        SendLine(sink, AddressHeader("To: ", f.ListTo));
    if (!f.Listcc.empty())
        SendLine(sink, AddressHeader("Cc: ", f.Listcc));
    if (!f.Subject.empty())
        SendLine(sink, EncodeHeader("Subject: " + f.Subject));
    SendLine(sink, "Date: " + DateTimeText(std::time(nullptr)));
    const auto at = fromAddress.rfind('@');
    SendLine(sink, "Message-ID: "
                       + NewMessageId(MessageIdHost(at == std::string::npos ? std::string_view()
                                                                            : std::string_view(fromAddress).substr(at + 1))));
    SendLine(sink, "MIME-Version: 1.0");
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
        if (quoted)
            if (const std::string tail = qp.finish(); !tail.empty())
                sink.sendContent(tail);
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
