// The dialogue with the server: replies read and assembled, then dispatched on
// the state to the one handler that awaits them.
//
//   Await_Greeting -EHLO-> Await_Ehlo (-STARTTLS-> Await_StartTls -> Await_Tls
//   -EHLO-> Await_Ehlo) (-AUTH-> Await_Auth...) -MAIL-> Await_Mail_From
//   Await_Ehlo (5xx, no TLS or login) -HELO-> Await_Helo -MAIL-> Await_Mail_From
//   Await_Mail_From -RCPT-> Await_Rcpt -RCPT (more recipients)-> Await_Rcpt
//   Await_Rcpt -DATA-> Await_Data -> Send_Content -content, "."-> Await_Data_End
//   Await_Data_End -(kept)-> Kept_Open -(next send)-> Await_Helo
//   Await_Data_End -QUIT-> Await_Quit -> Quit_Answered (closed by us)
// With PIPELINING, MAIL, every RCPT and DATA go out at once; the states then
// only follow the replies. DATA taken with no recipient left:
//   Await_Data -"."-> Await_Empty_End -> the send ends, refused
// Command by command, every recipient refused:
//   Await_Rcpt -RSET-> Await_Rset -> the send ends, refused
// With CHUNKING, BDAT and the content take DATA's place: sent after the last
// RCPT reply, or with the envelope when pipelined, its reply is the one to
// the end of data. With the next message's envelope sent behind the end of
// data, Kept_Open holds the lines that follow until that message's send.
// A refusal ends the send (Fail), except for a recipient. In LMTP mode LHLO
// takes EHLO's place, and Await_Data_End reads one reply per recipient taken.
#include "smtp/SendMail.h"

#include "smtp/GreetingName.h"
#include "smtp/SmtpCapabilities.h"

#include <algorithm>
#include <utility>

namespace fervane::smtp {
namespace {

constexpr int kReceiveBlock = 2048;

}  // namespace

void SendMail::SocketRead()
{
    // While the content is queued, whatever the server says waits in the
    // socket (or here) until the end of data has gone out.
    if (Stopped() || FState == TSmtpState::Send_Content || Holding())
        return;
    if (!FHeldLines.empty() && !HandleLines(std::exchange(FHeldLines, {})))
        return;
    char buffer[kReceiveBlock];
    while (FState != TSmtpState::Send_Content && !Holding()) {
        const int n = ReceiveData(buffer, kReceiveBlock);
        if (CheckSocketError() || n <= 0)
            return;
        if (!HandleLines(FReplies.Feed(std::string_view(buffer, static_cast<std::size_t>(n)))))
            return;
        if (FReplies.LineOverlong()) {
            // A "line" that never ends is no reply; it must not fill memory.
            const std::string start = CleanReplyLine(FReplies.Partial().substr(0, 512));
            FailUnending(start, "the reply line did not end within " + std::to_string(TReplyAssembler::kLineLimit)
                                    + " bytes: " + start);
            return;
        }
        if (ReplyOverdue())
            return;
    }
}

// Handles the lines of one received block in order; false when reading stops
// here (the send ended, TLS begins, or the content is to be queued first).
bool SendMail::HandleLines(const std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (FState == TSmtpState::Send_Content || Holding()) {
            FHeldLines.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
            return false;
        }
        HandleReply(lines[i]);
        if (Stopped())
            return false;
        if (FBeginTls) {
            FBeginTls = false;
            // Anything after the reply and before the handshake could pose as
            // a reply inside TLS: such a server is not trusted.
            if (i + 1 < lines.size() || !FReplies.Partial().empty()) {
                Fail(SendMailError::TLS_Failed, SendMailError::TLS_Failed,
                     "the server sent data after its reply to STARTTLS");
                return false;
            }
            SetState(TSmtpState::Await_Tls);
            StartTls({Mail_Server(), Certificate_SHA256});
            CheckSocketError();
            return false;
        }
    }
    return true;
}

// A reply without end fails the send as a time-out; while QUIT is awaited the
// outcome is known already and the connection just goes.
void SendMail::FailUnending(const std::string& lastReply, const std::string& text)
{
    if (FState == TSmtpState::Await_Quit) {
        EndQuietly();
        return;
    }
    Last_Reply = lastReply;
    Fail(SendMailError::Timed_Out, SendMailError::Timed_Out, text);
}

// Every byte restarts the idle countdown, so a server that trickles a reply
// without end is stopped here: a reply must be complete within the time-out
// from the moment it is awaited.
bool SendMail::ReplyOverdue()
{
    if (!FReplies.Started())
        return false;
    switch (FState) {
    case TSmtpState::Idle:
    case TSmtpState::Await_Token:
    case TSmtpState::Await_Tls:
    case TSmtpState::Kept_Open:
    case TSmtpState::Quit_Answered: return false;
    default: break;
    }
    const int seconds = ReplySeconds();
    if (seconds <= 0 || std::chrono::steady_clock::now() - FReplyWaitStart < std::chrono::seconds(seconds))
        return false;
    FailUnending(JoinReplyLines(FReplies.Lines()), "the reply did not end within " + std::to_string(seconds) + " seconds");
    return true;
}

int SendMail::ReplySeconds() const
{
    return TimeoutIdle < 0 ? TimeoutConnect : TimeoutIdle;
}

void SendMail::HandleReply(const std::string& line)
{
    Info(SendMailInfo::Reply_Received, line);
    if (Stopped())
        return;
    switch (FState) {
    case TSmtpState::Idle:
    case TSmtpState::Await_Token:
    case TSmtpState::Await_Tls:
    case TSmtpState::Kept_Open:
    case TSmtpState::Quit_Answered: return;  // no reply awaited
    default: break;
    }
    switch (FReplies.Add(line)) {
    case TReplyAssembler::TStatus::Ignored:
    case TReplyAssembler::TStatus::More: return;
    case TReplyAssembler::TStatus::Over_Bound: {
        std::vector<std::string> start = FReplies.Lines();
        start.resize(std::min<std::size_t>(start.size(), 3));
        const std::string shown = JoinReplyLines(start);
        FailUnending(shown, "the reply did not end within " + FReplies.Bound() + ": " + shown);
        return;
    }
    case TReplyAssembler::TStatus::Whole: break;
    }
    const TSmtpReply reply = FReplies.Take();
    FReplyWaitStart = std::chrono::steady_clock::now();  // a pipelined reply may follow
    if (!reply.Last.wellFormed || reply.Last.Refusal())
        Last_Reply = JoinReplyLines(reply.Lines);
    FAheadUnanswered = false;
    Dispatch(reply);
}

// One handler per state awaiting a reply.
void SendMail::Dispatch(const TSmtpReply& reply)
{
    switch (FState) {
    case TSmtpState::Await_Greeting: OnGreeting(reply); return;
    case TSmtpState::Await_Ehlo: OnEhlo(reply); return;
    case TSmtpState::Await_StartTls: OnStartTls(reply); return;
    case TSmtpState::Await_Auth:
    case TSmtpState::Await_Auth_User:
    case TSmtpState::Await_Auth_Pass: OnAuth(reply); return;
    case TSmtpState::Await_Helo: OnHelo(reply); return;
    case TSmtpState::Await_Mail_From: OnMailFrom(reply); return;
    case TSmtpState::Await_Rcpt: OnRcpt(reply); return;
    case TSmtpState::Await_Data: OnData(reply); return;
    case TSmtpState::Await_Data_End: OnDataEnd(reply); return;
    case TSmtpState::Await_Empty_End:
    case TSmtpState::Await_Rset: EndWithoutRecipients(); return;
    case TSmtpState::Await_Quit: OnQuit(reply); return;
    case TSmtpState::Idle:
    case TSmtpState::Await_Token:
    case TSmtpState::Await_Tls:
    case TSmtpState::Send_Content:
    case TSmtpState::Kept_Open:
    case TSmtpState::Quit_Answered: return;
    }
}

// Only a well-formed reply of the kind the step asks for moves the dialogue
// on: 354 to DATA, 2yz to the rest.
bool SendMail::Expected(const TSmtpReply& reply) const
{
    return reply.Last.wellFormed && (FState == TSmtpState::Await_Data ? reply.Last.code == 354 : reply.Last.Kind() == 2);
}

// A refusal, or a reply that is not the one this step asks for ("354" to the
// end of data, "600", no code at all): never success. It is the message's
// refusal for good when every recipient was refused for good, when the end of
// data is refused with 5xx, and on 552 to a MAIL FROM with SIZE= (the message
// is larger than the server takes, RFC 1870, which no later try changes).
void SendMail::Refused(const TSmtpReply& reply)
{
    if (Last_Reply.empty())
        Last_Reply = JoinReplyLines({reply.LastLine()});
    const bool allRefusedForGood = FRefusedForGood == FEnvelope.size();
    const bool forGood = (FState == TSmtpState::Await_Data && reply.Last.Refusal() && allRefusedForGood)
        || (FState == TSmtpState::Await_Data_End && reply.Last.Permanent())
        || (FState == TSmtpState::Await_Mail_From && FSentSize && reply.Last.code == 552);
    Fail(forGood ? SendMailError::Recipient_Rejected : SendMailError::Unexpected_Response,
         SendMailError::Unexpected_Response, Last_Reply, TFailEnd::Quit);
}

bool SendMail::NeedsEhlo() const
{
    return Security != settings::TTlsMode::None || !SMTP_User.empty() || !FToken.empty();
}

void SendMail::OnGreeting(const TSmtpReply& reply)
{
    if (!Expected(reply)) {
        Refused(reply);
        return;
    }
    SendEhlo();
}

void SendMail::SendEhlo()
{
    // What an earlier EHLO offered is void now.
    FOffersPipelining = false;
    FOffersChunking = false;
    FOffersSize = false;
    FOffers8BitMime = false;
    FCapabilities.clear();
    SetState(TSmtpState::Await_Ehlo);
    SendCommand((Lmtp ? "LHLO " : "EHLO ") + GreetingName(HELO_Name, static_cast<int>(SocketHandle)));
}

void SendMail::OnEhlo(const TSmtpReply& reply)
{
    if (reply.Last.Permanent() && !NeedsEhlo() && !Lmtp) {
        // A server of the old kind: it is greeted again with HELO (RFC 5321
        // 4.1.1.1) and offers nothing. A session that needs TLS or a login
        // cannot do without EHLO and fails below.
        Last_Reply.clear();
        SetState(TSmtpState::Await_Helo);
        SendCommand("HELO " + GreetingName(HELO_Name, static_cast<int>(SocketHandle)));
        return;
    }
    if (!Expected(reply)) {
        Refused(reply);
        return;
    }
    for (const std::string& l : reply.Lines)
        FCapabilities.push_back(l.size() > 4 ? l.substr(4) : std::string());
    FOffersPipelining = OffersExtension(FCapabilities, "PIPELINING");
    FOffersSize = OffersExtension(FCapabilities, "SIZE");
    FOffers8BitMime = OffersExtension(FCapabilities, "8BITMIME");
    FOffersChunking = !Lmtp && OffersExtension(FCapabilities, "CHUNKING");
    if (Security == settings::TTlsMode::StartTls && !TlsEstablished()) {
        if (!OffersStartTls(FCapabilities)) {
            Fail(SendMailError::TLS_Failed, SendMailError::TLS_Failed, "the server does not offer STARTTLS");
            return;
        }
        SetState(TSmtpState::Await_StartTls);
        SendCommand("STARTTLS");
        return;
    }
    StartLogin();
}

void SendMail::OnStartTls(const TSmtpReply& reply)
{
    if (!reply.Last.wellFormed || reply.Last.Kind() != 2) {
        // Once TLS was asked for, nothing more goes out in plain text.
        Last_Reply = JoinReplyLines({reply.LastLine()});
        Fail(SendMailError::TLS_Failed, SendMailError::TLS_Failed, "the server refused STARTTLS: " + Last_Reply);
        return;
    }
    // The handshake begins once the reading loop has seen that nothing
    // follows this reply.
    FBeginTls = true;
}

void SendMail::OnHelo(const TSmtpReply& reply)
{
    if (!Expected(reply)) {
        Refused(reply);
        return;
    }
    StartTransaction();
}

void SendMail::OnMailFrom(const TSmtpReply& reply)
{
    if (!Expected(reply)) {
        Refused(reply);
        return;
    }
    FNextRecipient = 0;
    SetState(TSmtpState::Await_Rcpt);
    if (FPipelined)
        FLastRecipient = FEnvelope[FNextRecipient++];  // the RCPT whose reply comes next
    else
        SendNextRecipient();
}

void SendMail::OnRcpt(const TSmtpReply& reply)
{
    if (reply.Last.Refusal()) {
        ++(reply.Last.Permanent() ? FRefusedForGood : FRefusedForNow);
        (reply.Last.Permanent() ? Refused_For_Good : Refused_For_Now).push_back({FLastRecipient, Last_Reply});
        Info(SendMailInfo::Recipient_Refused, FLastRecipient);
        Error(SendMailError::Recipient_Rejected, FLastRecipient);
        if (Stopped())
            return;
    } else if (!Expected(reply)) {
        Refused(reply);
        return;
    } else {
        FTaken.push_back(FLastRecipient);
    }
    if (FNextRecipient < FEnvelope.size()) {
        if (FPipelined)
            FLastRecipient = FEnvelope[FNextRecipient++];
        else
            SendNextRecipient();
        return;
    }
    if (!FPipelined && EveryRecipientRefused()) {
        // Nobody to deliver to: DATA would only invite a message for nobody.
        // RSET clears the transaction; its reply ends the send, refused.
        SetState(TSmtpState::Await_Rset);
        SendCommand("RSET");
        return;
    }
    if (FChunking && !FPipelined) {
        StartContent();
        return;
    }
    if (FChunking) {
        // BDAT and the content went with the envelope: its reply is next.
        // With nobody to deliver to it is the refusal that ends the send.
        SetState(EveryRecipientRefused() ? TSmtpState::Await_Empty_End : TSmtpState::Await_Data_End);
        if (FState == TSmtpState::Await_Data_End)
            RaiseDataEndWait();
        return;
    }
    SetState(TSmtpState::Await_Data);
    if (!FPipelined)
        SendCommand("DATA");
}

void SendMail::OnData(const TSmtpReply& reply)
{
    if (reply.Last.Refusal() && FPipelined && EveryRecipientRefused()) {
        // DATA went out before the recipients' replies came: with none of
        // them taken its refusal is the expected end, not a new fault.
        EndWithoutRecipients();
        return;
    }
    if (!Expected(reply)) {
        Refused(reply);
        return;
    }
    if (FPipelined && EveryRecipientRefused()) {
        // DATA went out before the refusals came, and the server took it all
        // the same: RFC 2920 has the client end the data at once with a lone
        // ".", which gives a message for nobody.
        SetState(TSmtpState::Await_Empty_End);
        SendCommand(".");
        return;
    }
    StartContent();
}

void SendMail::OnDataEnd(const TSmtpReply& reply)
{
    if (Lmtp) {
        OnLmtpDataEnd(reply);
        return;
    }
    if (!Expected(reply) && FAhead.Sent && reply.Last.wellFormed && reply.Last.Refusal()) {
        // The message is refused, the dialogue still in step: the connection
        // stays for the next message, whose envelope is on its way.
        Last_Error = reply.Last.Permanent() ? SendMailError::Recipient_Rejected : SendMailError::Unexpected_Response;
        Error(SendMailError::Unexpected_Response, Last_Reply);
        if (Stopped())
            return;
        SetState(TSmtpState::Kept_Open);
        PostDone();
        return;
    }
    if (!Expected(reply)) {
        Refused(reply);
        return;
    }
    Message_Accepted = true;
    Info(SendMailInfo::Message_Sent, {});
    if (Stopped())
        return;
    EndTransaction();
}

// The server has answered the end of data: the connection waits for the next
// send, or ends with QUIT.
void SendMail::EndTransaction()
{
    if (KeepConnectionOpen) {
        SetState(TSmtpState::Kept_Open);
        // With the next envelope on its way the idle countdown goes on: it
        // bounds the wait for that message's replies.
        if (!FAhead.Sent)
            StartTimeout(0);
        PostDone();
        return;
    }
    SetState(TSmtpState::Await_Quit);
    SendCommand("QUIT");
}

// One recipient's reply to the end of data. Anything but a reply of its own
// (no code, 3yz) puts the dialogue out of step: that recipient and those
// after it are refused for now, and the connection goes.
void SendMail::OnLmtpDataEnd(const TSmtpReply& reply)
{
    if (!reply.Last.wellFormed || (reply.Last.Kind() != 2 && !reply.Last.Refusal())) {
        Last_Reply = JoinReplyLines(reply.Lines);
        Fail(SendMailError::Unexpected_Response, SendMailError::Unexpected_Response, Last_Reply);
        return;
    }
    if (FTakenAnswered >= FTaken.size()) {
        Fail(SendMailError::Internal_Error, SendMailError::Internal_Error, "a reply for no recipient");
        return;
    }
    const std::string recipient = FTaken[FTakenAnswered++];
    if (reply.Last.Kind() == 2) {
        ++FTakenDelivered;
    } else {
        (reply.Last.Permanent() ? Refused_For_Good : Refused_For_Now).push_back({recipient, Last_Reply});
        Info(SendMailInfo::Recipient_Refused, recipient);
        Error(SendMailError::Recipient_Rejected, recipient);
        if (Stopped())
            return;
    }
    if (FTakenAnswered < FTaken.size())
        return;
    if (FTakenDelivered > 0) {
        Message_Accepted = true;
        Info(SendMailInfo::Message_Sent, {});
        if (Stopped())
            return;
    } else {
        Last_Error = Refused_For_Now.empty() ? SendMailError::Recipient_Rejected : SendMailError::Unexpected_Response;
    }
    // The transaction is over either way: the connection is in step.
    EndTransaction();
}

// LMTP: the recipients whose reply to the end of data has not come when the
// send ends otherwise are refused for now (the message may have reached
// them, or not); those that took it took it. True when there were any.
bool SendMail::SettleUnanswered()
{
    if (!Lmtp || FState != TSmtpState::Await_Data_End || FTakenAnswered >= FTaken.size())
        return false;
    for (std::size_t i = FTakenAnswered; i < FTaken.size(); ++i)
        Refused_For_Now.push_back({FTaken[i], "no reply to the end of data came for it"});
    FTakenAnswered = FTaken.size();
    if (FTakenDelivered > 0)
        Message_Accepted = true;
    return true;
}

// The end of a send that no recipient took (after RSET, or a pipelined DATA):
// the recipients' refusals have been reported; the outcome is theirs: refused
// for good when every refusal was a 5xx, else for now. The connection is
// sound, so the session ends with QUIT.
void SendMail::EndWithoutRecipients()
{
    Last_Error = FRefusedForGood == FEnvelope.size() ? SendMailError::Recipient_Rejected
                                                     : SendMailError::Unexpected_Response;
    QuitAfterFailure();
}

void SendMail::OnQuit(const TSmtpReply&)
{
    if (FRepliesBeforeQuit > 0) {
        --FRepliesBeforeQuit;
        return;
    }
    // Whatever it says, nothing more is to be said: the connection is closed
    // from this side rather than waiting for the server to close it.
    SetState(TSmtpState::Quit_Answered);
    CloseSocket();
    FConnectionLost = true;
    Info(SendMailInfo::Disconnected, {});
    PostDone();
}

}  // namespace fervane::smtp
