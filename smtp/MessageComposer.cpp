/*
 * Turns a message's fields into the header lines and content blocks of a mail, handed to a sink
 * one step at a time. A phase variable carries the work from the header block through fed data and
 * text to the attachment parts. What the header step decides about encoding and multipart form
 * binds the later steps, so the phases can't be reordered. A caller can drive the steps itself
 * through the returned source, or have one loop run them until the source ends or the sink aborts.
 */
#include "smtp/MessageComposer.h"

#include "smtp/AttachmentPart.h"
#include "smtp/BlockFile.h"
#include "smtp/ContentLines.h"
#include "smtp/ContentEncoders.h"
#include "smtp/MessageFields.h"
#include "smtp/MessageHeaders.h"

#include <ctime>
#include <memory>

namespace fervane::smtp {
namespace {

constexpr std::size_t kTextBlock = 2048;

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

}  // namespace

TRecipientEntry SplitRecipient(const std::string& entry)
{
    // The first bar splits, so "x|Y|Z" gives address "x" and name "Y|Z". A bar at the very end, as
    // an empty TO_Name leaves it, gives an empty name: substr accepts a start equal to the length.
    const auto bar = entry.find('|');
    if (bar == std::string::npos)
        return {entry, {}};
    return {entry.substr(0, bar), entry.substr(bar + 1, 999)};
}

namespace {

// The composed message in the order of its steps.
class TComposedMessage final : public TContentSource {
public:
    explicit TComposedMessage(const TMessageFields& fields) : f(fields) {}
    bool Step(TContentSink& sink) override;

private:
    enum class TPhase { Head, Fed, Text, Parts, Done };
    void StepHead(TContentSink& sink);
    void StepFed(TContentSink& sink);
    void StepText(TContentSink& sink);
    void StepParts(TContentSink& sink);

    // A copy, since the steps may be spread over time and the caller's lists may be cleared or
    // changed meanwhile.
    const TMessageFields f;
    TPhase FPhase = TPhase::Head;
    std::string FText;  // the text lines with CR LF
    bool FQuoted = false;
    bool FEightBit = false;
    bool FMultipart = false;
    std::uint64_t FFed = 0;
    std::size_t FTextDone = 0;
    TQuotedPrintableEncoder FQp;
    std::size_t FNextAttachment = 0;
    std::unique_ptr<TAttachmentPart> FPart;
};

bool TComposedMessage::Step(TContentSink& sink)
{
    switch (FPhase) {
    case TPhase::Head: StepHead(sink); break;
    case TPhase::Fed: StepFed(sink); break;
    case TPhase::Text: StepText(sink); break;
    case TPhase::Parts: StepParts(sink); break;
    case TPhase::Done: break;
    }
    return FPhase != TPhase::Done;
}

void TComposedMessage::StepHead(TContentSink& sink)
{
    for (const auto& line : f.MailText) {
        FText += line;
        FText += "\r\n";
    }
    // Settled before any header goes out: the type and encoding announced below must match what
    // StepText sends later.
    FQuoted = NeedsQuotedPrintable(FText);
    FEightBit = HasEightBitBytes(FText);
    FMultipart = !f.Attachments.empty();

    const std::string fromAddress = f.FROM_Header_Address.empty() ? f.FROM_Address : f.FROM_Header_Address;
    SendLine(sink, FoldHeader("From: " + (f.FROM_Name.empty() ? std::string() : EncodeDisplayName(f.FROM_Name) + " ")
                              + "<" + fromAddress + ">"));
    if (sink.Aborted()) {
        FPhase = TPhase::Done;
        return;
    }
    if (!f.ListTo.empty())
        SendLine(sink, AddressHeader("To: ", f.ListTo));
    if (!f.Listcc.empty())
        SendLine(sink, AddressHeader("Cc: ", f.Listcc));
    if (!f.Subject.empty())
        SendLine(sink, EncodeHeader("Subject: " + f.Subject));
    SendLine(sink, "Date: " + DateTimeText(std::time(nullptr)));
    // The domain after the last "@" is the fallback host; without an "@" the empty view makes
    // MessageIdHost pass over it.
    const auto at = fromAddress.rfind('@');
    SendLine(sink, "Message-ID: "
                       + NewMessageId(MessageIdHost(at == std::string::npos ? std::string_view()
                                                                            : std::string_view(fromAddress).substr(at + 1))));
    SendLine(sink, "MIME-Version: 1.0");
    if (!FMultipart) {
        SendLine(sink, TextPartType(FEightBit));
        if (FQuoted)
            SendLine(sink, "Content-Transfer-Encoding: quoted-printable");
    } else {
        SendLine(sink, "Content-Type: multipart/mixed; boundary=\"" + std::string(kBoundary) + "\"");
    }
    for (const auto& header : f.Headers)
        SendLine(sink, EncodeHeader(header));
    SendLine(sink, "");

    // The text part opens here, before the fed data, so that fed data and text share one part.
    if (FMultipart && !f.MailText.empty()) {
        SendLine(sink, "--" + std::string(kBoundary));
        SendLine(sink, TextPartType(FEightBit));
        if (FQuoted)
            SendLine(sink, "Content-Transfer-Encoding: quoted-printable");
        SendLine(sink, "");
    }
    FPhase = TPhase::Fed;
}

// Fed data goes out as it comes, one piece a step, until the feeder hands
// back nothing.
void TComposedMessage::StepFed(TContentSink& sink)
{
    std::string piece;
    // A missing feeder and an empty piece both end this phase. The size notice counts the text
    // before encoding, line ends included: a single line "ab" gives 4.
    if (!sink.FeedData(piece) || piece.empty()) {
        FPhase = TPhase::Text;
        if (!f.MailText.empty())
            sink.Notice(SendMailInfo::Text_Size, std::to_string(FText.size()));
        return;
    }
    FFed += piece.size();
    sink.Notice(SendMailInfo::Sending_Message, std::to_string(FFed));
    sink.SendContent(piece);
}

void TComposedMessage::StepText(TContentSink& sink)
{
    if (f.MailText.empty()) {
        FPhase = TPhase::Parts;
        return;
    }
    // Text of 5000 bytes goes out as blocks of 2048, 2048 and 904; one more call then flushes the
    // encoder and moves on. The encoder is a member because its work runs on across block borders,
    // so it is finished only after the last block.
    if (FTextDone < FText.size()) {
        const std::string_view block = std::string_view(FText).substr(FTextDone, kTextBlock);
        if (FQuoted)
            sink.SendContent(FQp.Encode(block));
        else
            sink.SendContent(block);
        FTextDone += block.size();
        sink.Notice(SendMailInfo::Sending_Message, std::to_string(FTextDone));
        return;
    }
    if (FQuoted)
        if (const std::string tail = FQp.Finish(); !tail.empty())
            sink.SendContent(tail);
    SendLine(sink, "");
    FPhase = TPhase::Parts;
}

void TComposedMessage::StepParts(TContentSink& sink)
{
    if (!FMultipart) {
        FPhase = TPhase::Done;
        return;
    }
    // A part in progress keeps its turn until its Step returns false; the next attachment waits
    // for a later call.
    if (FPart) {
        if (!FPart->Step(sink))
            FPart.reset();
        return;
    }
    if (FNextAttachment < f.Attachments.size()) {
        FPart = std::make_unique<TAttachmentPart>();
        // The index moves on even when Begin returns false, so that attachment is passed over and
        // not tried again.
        if (!FPart->Begin(f.Attachments[FNextAttachment++], sink))
            FPart.reset();
        return;
    }
    SendLine(sink, "--" + std::string(kBoundary) + "--");
    SendLine(sink, "");
    FPhase = TPhase::Done;
}

}  // namespace

std::unique_ptr<TContentSource> ComposedMessage(const TMessageFields& fields)
{
    return std::make_unique<TComposedMessage>(fields);
}

void WriteContent(TContentSource& source, TContentSink& sink)
{
    // The abort is tested first, so an already aborted sink gets no step at all.
    while (!sink.Aborted() && source.Step(sink)) {
    }
}

void ComposeMessage(const TMessageFields& fields, TContentSink& sink)
{
    TComposedMessage message(fields);
    WriteContent(message, sink);
}

}  // namespace fervane::smtp
