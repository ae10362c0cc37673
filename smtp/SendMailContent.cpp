// The transaction: the envelope (MAIL FROM, RCPT TO, DATA, pipelined when the
// server offers it), the commands' form, and the content queued as the socket
// takes it.
#include "smtp/SendMail.h"

#include "smtp/ContentLines.h"
#include "smtp/MailFromParameters.h"

#include <utility>

namespace fervane::smtp {
namespace {

// RFC 5321 4.5.3.1: a path is at most 256 octets with its angle brackets, a
// command line at most 512 with its CR LF. Commands are sent whole or not at
// all: a cut one would name another address.
constexpr std::size_t kCommandLineLimit = 512;
constexpr std::size_t kWriteChunk = 64 * 1024;  // content gathered per write

}  // namespace

// HELO answered (or a kept connection reused): the transaction begins.
void SendMail::StartTransaction()
{
    FOpening = false;
    if (Check_Only) {
        FRepliesBeforeQuit = 0;
        SetState(TSmtpState::Await_Quit);
        SendCommand("QUIT");
        return;
    }
    SetState(TSmtpState::Await_Mail_From);
    FChunking = FOffersChunking && FDirectFile.IsOpen();
    if (FOffersPipelining) {
        SendEnvelope();
        return;
    }
    SendCommand(MailFromCommand());
}

std::string SendMail::MailFromCommand()
{
    const TMailFromParameters parameters = MailFromParameters(
        *this, DirectMessage.empty() ? nullptr : &FDirectFile, FOffersSize, FOffers8BitMime);
    FSentSize = parameters.SentSize;
    return "MAIL FROM:<" + (Envelope_Sender.empty() ? FROM_Address : Envelope_Sender) + ">" + parameters.Text;
}

// MAIL FROM, every RCPT TO and DATA in one write (RFC 2920); the events are
// those of the commands sent one by one. With CHUNKING, BDAT and the content
// follow in the same write instead of DATA.
void SendMail::SendEnvelope()
{
    FPipelined = true;
    std::string batch;
    std::string line = MailFromCommand();
    if (!PrepareCommand(line))
        return;
    batch += line;
    for (std::size_t i = 0; i < FEnvelope.size(); ++i) {
        const std::string recipient = FEnvelope[i];
        line = "RCPT TO:<" + recipient + ">";
        if (!PrepareCommand(line))
            return;
        batch += line;
        Info(SendMailInfo::Sending_Recipient, recipient);
        if (Stopped())
            return;
    }
    if (FChunking) {
        FReplyWaitStart = std::chrono::steady_clock::now();
        StartContent(std::move(batch));
        return;
    }
    line = "DATA";
    if (!PrepareCommand(line))
        return;
    batch += line;
    WriteCommands(batch);
}

void SendMail::SendNextRecipient()
{
    FLastRecipient = FEnvelope[FNextRecipient++];
    SendCommand("RCPT TO:<" + FLastRecipient + ">");
    if (!Stopped())
        Info(SendMailInfo::Sending_Recipient, FLastRecipient);
}

void SendMail::SendCommand(std::string line, const std::string& shown, bool whole)
{
    if (PrepareCommand(line, shown, whole))
        WriteCommands(line);
}

// Makes `line` a command line ending in CR LF and shows it; false when the
// session has ended (or ends here: the line held a line break).
bool SendMail::PrepareCommand(std::string& line, const std::string& shown, bool whole)
{
    if (Stopped())
        return false;
    // The answers within AUTH may be longer (RFC 4954: 12288 octets).
    if (!whole && line.size() + 2 > kCommandLineLimit) {
        Fail(SendMailError::Internal_Error, SendMailError::Internal_Error,
             "Command longer than " + std::to_string(kCommandLineLimit) + " octets: " + line.substr(0, 40)
                 + "...; not sent");
        return false;
    }
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        Fail(SendMailError::Internal_Error, SendMailError::Internal_Error, "Command holds a line break or NUL; not sent");
        return false;
    }
    line += "\r\n";
    Info(SendMailInfo::Data_Sent, shown.empty() ? line : shown + "\r\n");
    return !Stopped();
}

// One queue entry, one write: commands sent together leave together (inside
// TLS as one record).
void SendMail::WriteCommands(std::string_view lines)
{
    FReplyWaitStart = std::chrono::steady_clock::now();
    QueueData(lines);
    FlushData();
    CheckSocketError();
}

// --- Content -----------------------------------------------------------------
//
// DATA taken, the content is queued in steps: each fill goes on until the
// socket's queue holds kQueueBound bytes, and the socket's writable notice
// (its queue drained) brings the next, so memory stays bounded whatever the
// size of the message. After the last step the end of data is queued and the
// reply awaited.

void SendMail::StartContent(std::string commands)
{
    FOut = std::move(commands);
    FWriter.Reset();
    FWriter.SetStuffing(!FChunking);
    if (FChunking) {
        if (!CountChunk())
            return;
        std::string line = "BDAT " + std::to_string(FChunkSize) + " LAST";
        if (!PrepareCommand(line))
            return;
        FOut += line;
        FChunkSent = 0;
    }
    FOutCommands = FOut.size();
    // The source copies the fields: a host or a cancel may change them while
    // the content waits for the socket.
    if (FDirectFile.IsOpen())
        FSource = StoredMessage(FDirectFile, BaseName(DirectMessage), Headers);
    else
        FSource = ComposedMessage(*this);
    SetState(TSmtpState::Send_Content);
    FillQueue();
}

void SendMail::SocketWrite()
{
    if (FState != TSmtpState::Send_Content)
        return;
    FillQueue();
    // A reply that came while the content went out is read now.
    if (FState == TSmtpState::Await_Data_End || FState == TSmtpState::Await_Mail_From)
        SocketRead();
}

void SendMail::FillQueue()
{
    bool more = true;
    while (more && PendingData() < kQueueBound) {
        // Held here during the step: an event handler that cancels the send
        // ends it without pulling the source from under the step.
        std::unique_ptr<TContentSource> source = std::move(FSource);
        more = source->Step(FSink);
        if (Stopped())
            return;
        FSource = std::move(source);
        if (FOut.size() >= kWriteChunk) {
            if (FChunking && ChunkOverrun(false))
                return;
            // Short of the count only while more may come: the last octet
            // goes only once the content is known to end there.
            if (FChunking && FChunkSent + FOut.size() - FOutCommands == FChunkSize)
                continue;
            QueueContent();
            if (CheckSocketError())
                return;
        }
    }
    if (more)
        return;  // the writable notice brings the next fill
    FSource.reset();
    // Pipelined with BDAT, the envelope's replies come first.
    const bool envelopeDue = FChunking && FPipelined;
    SetState(envelopeDue ? TSmtpState::Await_Mail_From : TSmtpState::Await_Data_End);
    if (!FChunking)
        Info(SendMailInfo::Data_Sent, ".\r\n");
    if (Stopped())
        return;
    if (!envelopeDue)
        RaiseDataEndWait();
    FWriter.Finish();
    if (FChunking && ChunkOverrun(true))
        return;
    QueueNextEnvelope();
    if (Stopped())
        return;
    QueueContent();
    if (CheckSocketError())
        return;
    FReplyWaitStart = std::chrono::steady_clock::now();
}

// The server may take long to answer the end of data (RFC 5321 gives it ten
// minutes); while it does, the idle countdown runs at least that long.
void SendMail::RaiseDataEndWait()
{
    const int user = ReplySeconds();
    if (user > 0 && DataEndWaitSeconds > user && !FDataEndWait) {
        FSavedTimeoutIdle = TimeoutIdle;
        FDataEndWait = true;
        TimeoutIdle = DataEndWaitSeconds;
    }
}

// Hands the gathered content to the socket's queue.
void SendMail::QueueContent()
{
    if (FOut.empty())
        return;
    FChunkSent += FOut.size() - FOutCommands;
    FOutCommands = 0;
    QueueData(FOut);
    FOut.clear();
    FlushData();
}

void SendMail::SendContent(std::string_view content)
{
    if (Stopped())
        return;
    if (OnMailInfo)
        Info(SendMailInfo::Data_Sent, content);
    if (Stopped())
        return;
    FWriter.Write(content);
}

}  // namespace fervane::smtp
