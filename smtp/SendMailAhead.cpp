// The next message's envelope sent behind the end of data (RFC 2920), taken up
// by that message's send; and the octet count of a BDAT chunk (RFC 3030).
#include "smtp/SendMail.h"

#include "smtp/ContentLines.h"
#include "smtp/MailFromParameters.h"

#include <algorithm>
#include <utility>

namespace fervane::smtp {
namespace {

// The envelope recipients of the fields in the order a send gives them: the
// primary recipient, then every list entry.
std::vector<std::string> EnvelopeAddresses(const TMessageFields& f)
{
    std::vector<std::string> addresses;
    if (!f.TO_Address.empty())
        addresses.push_back(f.TO_Address);
    for (const auto* list : {&f.ListTo, &f.Listcc, &f.ListBcc})
        for (const std::string& entry : *list)
            addresses.push_back(SplitRecipient(entry).address);
    return addresses;
}

std::string RcptCommand(const std::string& address)
{
    return "RCPT TO:<" + address + ">";
}

// Counts what the content comes to on the wire, the output dropped as it goes.
class TChunkCounter final : public TContentSink {
public:
    TChunkCounter() { FWriter.SetStuffing(false); }
    bool Aborted() const override { return Failed; }
    void SendContent(std::string_view content) override
    {
        FWriter.Write(content);
        Take();
    }
    void Notice(SendMailInfo, const std::string&) override {}
    void FailContent(SendMailError, const std::string& text) override
    {
        Failed = true;
        Text = text;
    }
    bool FeedData(std::string&) override { return false; }
    std::uint64_t Finish()
    {
        FWriter.Finish();
        Take();
        return Count;
    }

    bool Failed = false;
    std::string Text;

private:
    void Take()
    {
        Count += FOut.size();
        FOut.clear();
    }
    std::string FOut;
    TDataWriter FWriter{FOut};
    std::uint64_t Count = 0;
};

}  // namespace

// Behind the end of data: the host is asked for the next message, and its
// envelope joins the write. Only what a send of it would send goes: an
// address it would refuse to send keeps the envelope back.
void SendMail::QueueNextEnvelope()
{
    DropAhead();
    if (Lmtp || !FOffersPipelining || !KeepConnectionOpen || Check_Only || FQuitOnly || !OnPrepareNext)
        return;
    TNextMessage next;
    if (!OnPrepareNext(*this, next) || Stopped())
        return;
    const TMessageFields& f = next.Fields;
    const bool stored = !f.DirectMessage.empty();
    if (stored && (next.File == nullptr || !next.File->IsOpen()))
        return;
    TAhead ahead;
    ahead.ReversePath = next.Envelope_Sender.empty() ? f.FROM_Address : next.Envelope_Sender;
    ahead.Recipients = EnvelopeAddresses(f);
    auto unfit = [](const std::string& a) { return a.size() > kAddressLimit || HasLineBreakOrNul(a); };
    if (ahead.Recipients.empty() || unfit(ahead.ReversePath)
        || std::any_of(ahead.Recipients.begin(), ahead.Recipients.end(), unfit))
        return;
    const TMailFromParameters parameters =
        MailFromParameters(f, stored ? next.File : nullptr, FOffersSize, FOffers8BitMime);
    ahead.MailLine = "MAIL FROM:<" + ahead.ReversePath + ">" + parameters.Text;
    ahead.SentSize = parameters.SentSize;
    ahead.Data = !(FOffersChunking && stored);
    ahead.DirectMessage = f.DirectMessage;
    ahead.Headers = f.Headers;
    ahead.FileId = stored ? next.File->Id() : 0;
    FOut += ahead.MailLine + "\r\n";
    for (const std::string& address : ahead.Recipients)
        FOut += RcptCommand(address) + "\r\n";
    if (ahead.Data)
        FOut += "DATA\r\n";
    ahead.Sent = true;
    FAhead = std::move(ahead);
}

// A send on the connection that carries an envelope ahead: when it is this
// message's, the send goes on from there (the commands' events now, the
// replies read as they come); false when it is not.
bool SendMail::TakeAhead()
{
    const TAhead ahead = std::exchange(FAhead, {});
    const std::string& reversePath = Envelope_Sender.empty() ? FROM_Address : Envelope_Sender;
    if (Check_Only || reversePath != ahead.ReversePath || FEnvelope != ahead.Recipients)
        return false;
    if (!ahead.Data && !FDirectFile.IsOpen())
        return false;
    const bool sameFile = ahead.FileId != 0 && FDirectFile.Id() == ahead.FileId
        && DirectMessage == ahead.DirectMessage && Headers == ahead.Headers;
    if (sameFile)
        FSentSize = ahead.SentSize;
    else if (MailFromCommand() != ahead.MailLine)
        return false;
    FChunking = !ahead.Data;
    FPipelined = true;
    SetState(TSmtpState::Await_Helo);
    FReplies.ClearReply();
    Info(SendMailInfo::Reply_Received, " ");
    SetState(TSmtpState::Await_Mail_From);
    if (Stopped())
        return true;
    Info(SendMailInfo::Data_Sent, ahead.MailLine + "\r\n");
    for (const std::string& address : ahead.Recipients) {
        if (Stopped())
            return true;
        Info(SendMailInfo::Data_Sent, RcptCommand(address) + "\r\n");
        Info(SendMailInfo::Sending_Recipient, address);
    }
    if (ahead.Data && !Stopped())
        Info(SendMailInfo::Data_Sent, "DATA\r\n");
    if (Stopped())
        return true;
    FAheadUnanswered = true;
    FReplyWaitStart = std::chrono::steady_clock::now();
    // The replies may all be here already, or still to come: the wait for
    // them is bounded as any other (the countdown last ran for the end of
    // data's longer wait).
    StartIdleTimeout();
    if (FChunking) {
        StartContent();
        if (Stopped() || FState == TSmtpState::Send_Content)
            return true;
    }
    SocketRead();
    return true;
}

// The connection went before the server answered anything of a send whose
// envelope went ahead (it closed after the last message, say): nothing of
// this message reached it, so it goes again on a new connection.
void SendMail::ReconnectLater()
{
    FAheadUnanswered = false;
    DropAhead();
    CloseSocket();
    FConnectionLost = true;
    FSource.reset();
    FOut.clear();
    FHeldLines.clear();
    SetState(TSmtpState::Idle);
    Info(SendMailInfo::Disconnected, {});
    PostMessage(net::WM_DONE, kReconnectNotice);
}

void SendMail::Reconnect()
{
    if (FAborted || !FBusy || FDonePosted)
        return;
    FConnectionLost = false;
    LastSocketError = 0;
    FPipelined = false;
    FChunking = false;
    FOutCommands = 0;
    FWriter.Reset();
    FReplies.ClearInput();
    FReplies.ClearReply();
    OpenConnection();
}

// The octets of the content as BDAT sends them, counted in a pass over the
// open file that sends nothing; false when the file cannot be read (the send
// has failed then).
bool SendMail::CountChunk()
{
    TChunkCounter counter;
    const auto source = StoredMessage(FDirectFile, BaseName(DirectMessage), Headers);
    WriteContent(*source, counter);
    FChunkSize = counter.Finish();
    if (!counter.Failed)
        return true;
    Fail(SendMailError::Internal_Error, SendMailError::Internal_Error, counter.Text);
    return false;
}

// True (and the send failed) when the content would not come to the octets
// BDAT announced: more than them at any time, or other than them at its end.
// The message file changed under the send; the connection is dropped, so the
// server discards the unfinished chunk.
bool SendMail::ChunkOverrun(bool last)
{
    const std::uint64_t total = FChunkSent + FOut.size() - FOutCommands;
    if (last ? total == FChunkSize : total <= FChunkSize)
        return false;
    Fail(SendMailError::Internal_Error, SendMailError::Internal_Error,
         "The message file \"" + DirectMessage + "\" changed while it was sent; it was not sent");
    return true;
}

}  // namespace fervane::smtp
