#include "smtp/SendMail.h"

#include "smtp/MessageComposer.h"

#include "net/SocketFunctions.h"

#include <algorithm>
#include <utility>

namespace fervane::smtp {

void SendMail::TContentWriter::FailContent(SendMailError error, const std::string& text)
{
    if (!FOwner.Stopped())
        FOwner.Fail(error, error, text);
}

bool SendMail::TContentWriter::FeedData(std::string& data)
{
    if (!FOwner.OnFeedData)
        return false;
    FOwner.OnFeedData(FOwner, data);
    return true;
}

SendMail::SendMail()
{
    Mail_Port = 25;
    OnWindowMessage = [this](net::TMessage& message) {
        if (message.Msg == net::WM_DONE && message.WParam == kReconnectNotice)
            Reconnect();
        else if (message.Msg == net::WM_DONE)
            DoneNotice();
    };
}

void SendMail::ResetMessageFields()
{
    ListTo.clear();
    Listcc.clear();
    ListBcc.clear();
    Headers.clear();
    MailText.clear();
    FROM_Address.clear();
    FROM_Name.clear();
    FROM_Header_Address.clear();
    TO_Address.clear();
    TO_Name.clear();
    ClearAttachments();
    DirectMessage.clear();
    Direct_File.Close();
    Envelope_Sender.clear();
}

SendMail::~SendMail()
{
    OnWindowMessage = nullptr;
    CloseSocket();
}

// --- Surface ---------------------------------------------------------------

void SendMail::SetAction(TMailAction action)
{
    switch (action) {
    case TMailAction::None:
        return;
    case TMailAction::Send_Mail:
        if (FBusy) {
            Info(SendMailInfo::Busy, {});
            return;
        }
        StartSend();
        return;
    case TMailAction::Cancel_SendMail:
        Last_Error = SendMailError::Cancelled;
        AbortSession();
        return;
    }
}

void SendMail::AbortSession()
{
    if (FAborted)
        return;
    SettleUnanswered();
    DropMessage();
    DropAhead();
    FAborted = true;
    FTokenCommand.Cancel();
    CloseSocket();
    SetState(TSmtpState::Idle);
    PostDone();
}

// Forgets the message of the send that ends: its recipients and its content.
void SendMail::DropMessage()
{
    TO_Address.clear();
    TO_Name.clear();
    ListTo.clear();
    Listcc.clear();
    ListBcc.clear();
    FSource.reset();
    FDirectFile.Close();
    FOut.clear();
    FWriter.Reset();
    FHeldLines.clear();
}

void SendMail::Info(SendMailInfo info, std::string_view addinfo)
{
    if (FQuitOnly)
        return;
    if (OnMailInfo)
        OnMailInfo(*this, info, std::string(addinfo));
}

void SendMail::Error(SendMailError error, const std::string& addinfo)
{
    if (FQuitOnly)
        return;
    if (OnMailError)
        OnMailError(*this, error, addinfo);
}

// Every failure of a send comes here: Last_Error says what it means for the
// message, the error event what happened.
void SendMail::Fail(SendMailError lastError, SendMailError event, const std::string& text, TFailEnd end)
{
    Last_Error = lastError;
    if (FOpening)
        Failed_Before_Mail = true;
    Error(event, text);
    if (end == TFailEnd::Quit)
        QuitAfterFailure();
    else
        AbortSession();
}

// Only a running send ends with a done notice, and only once: the host counts
// on exactly one OnDone per Send_Mail.
void SendMail::PostDone()
{
    if (!FBusy || FDonePosted)
        return;
    FDonePosted = true;
    PostMessage(net::WM_DONE);
}

void SendMail::DoneNotice()
{
    if (!FDonePosted)
        return;
    FDonePosted = false;
    FBusy = false;
    if (std::exchange(FQuitOnly, false))
        return;
    if (OnDone)
        OnDone(*this);
}

bool SendMail::CheckSocketError()
{
    if (Stopped())
        return true;
    if (LastSocketError == 0)
        return false;
    if (!TlsError().empty()) {
        Fail(SendMailError::TLS_Failed, SendMailError::TLS_Failed, TlsError());
        return true;
    }
    if (FAheadUnanswered) {
        // The connection broke before the server answered anything of this
        // send: it goes again on a new one.
        ReconnectLater();
        return true;
    }
    const auto mapped = MapSocketError(LastSocketError);
    Fail(mapped.error, mapped.error, mapped.text);
    return true;
}

// --- Start of a send ---------------------------------------------------------

bool SendMail::FixRecipients()
{
    bool consumedTo = false, consumedCc = false, consumedBcc = false;
    if (!TO_Address.empty()) {
        ListTo.insert(ListTo.begin(), TO_Address + "|" + TO_Name);
        consumedTo = true;
    } else {
        auto take = [this](std::vector<std::string>& list, bool& consumed) {
            if (!TO_Address.empty() || list.empty())
                return;
            const auto entry = SplitRecipient(list.front());
            TO_Address = entry.address;
            TO_Name = entry.name;
            consumed = true;
        };
        take(ListTo, consumedTo);
        take(Listcc, consumedCc);
        take(ListBcc, consumedBcc);
    }
    if (TO_Address.empty())
        return false;

    FEnvelope.clear();
    FEnvelope.push_back(TO_Address);
    auto add = [this](const std::vector<std::string>& list, bool consumed) {
        for (std::size_t i = consumed ? 1 : 0; i < list.size(); ++i)
            FEnvelope.push_back(SplitRecipient(list[i]).address);
    };
    add(ListTo, consumedTo);
    add(Listcc, consumedCc);
    add(ListBcc, consumedBcc);
    return true;
}

void SendMail::StartSend()
{
    FBusy = true;
    FAborted = false;
    FConnectionLost = false;
    FDonePosted = false;
    FQuitOnly = false;
    Message_Accepted = false;
    Last_Error = SendMailError::No_Error;
    Last_Reply.clear();
    FReplies.ClearReply();
    FRefusedForGood = 0;
    FRefusedForNow = 0;
    Refused_For_Now.clear();
    Refused_For_Good.clear();
    Failed_Before_Mail = false;
    FOpening = false;
    FTaken.clear();
    FTakenAnswered = 0;
    FTakenDelivered = 0;
    FNextRecipient = 0;
    FPipelined = false;
    FChunking = false;
    FChunkSize = 0;
    FChunkSent = 0;
    FOutCommands = 0;
    FAheadUnanswered = false;
    FSource.reset();
    // The replies to an envelope sent ahead wait here for this send.
    if (!FAhead.Sent || !IsConnected || SocketHandle == net::INVALID_SOCKET) {
        DropAhead();
        FHeldLines.clear();
    }
    FOut.clear();
    FWriter.Reset();
    FDirectFile.Close();
    OnSocketTimeout = [this](net::TStarSocket&) { SocketTimeout(); };
    OnSocketWrite = [this](net::TStarSocket&) { SocketWrite(); };

    if (Check_Only) {
        FEnvelope.clear();  // nobody to send to: the checks below pass
    } else if (!FixRecipients()) {
        // Nothing to send to: the error event only, Last_Error stays clear.
        Fail(SendMailError::No_Error, SendMailError::Destination_Error, "Mail Destination Error");
        return;
    }
    // Addresses go into command lines: a line break or NUL in one would let
    // it add commands of its own.
    auto unsafe = [](const std::string& a) { return HasLineBreakOrNul(a); };
    const std::string& reversePath = Envelope_Sender.empty() ? FROM_Address : Envelope_Sender;
    if (unsafe(reversePath) || std::any_of(FEnvelope.begin(), FEnvelope.end(), unsafe)) {
        Fail(SendMailError::Internal_Error, SendMailError::Internal_Error,
             "Address holds a line break or NUL; nothing was sent");
        return;
    }
    // Sent cut, the command would name another address. The message stays
    // waiting (a sender address can be replaced by the envelope sender).
    auto tooLong = [](const std::string& a) { return a.size() > kAddressLimit; };
    if (tooLong(reversePath) || std::any_of(FEnvelope.begin(), FEnvelope.end(), tooLong)) {
        const std::string address = tooLong(reversePath)
            ? reversePath : *std::find_if(FEnvelope.begin(), FEnvelope.end(), tooLong);
        Fail(SendMailError::Internal_Error, SendMailError::Internal_Error,
             "Address " + address.substr(0, 64) + "... is longer than " + std::to_string(kAddressLimit)
                 + " octets; nothing was sent");
        return;
    }
    if (!DirectMessage.empty() && Direct_File.IsOpen())
        FDirectFile = std::move(Direct_File);
    else if (!DirectMessage.empty() && !FDirectFile.Open(DirectMessage)) {
        Fail(SendMailError::Internal_Error, SendMailError::Internal_Error,
             "Cannot open message file \"" + DirectMessage + "\"");
        return;
    }
    if (HasLineBreakOrNul(SMTP_User) || HasLineBreakOrNul(SMTP_Password)) {
        Fail(SendMailError::Internal_Error, SendMailError::Internal_Error,
             "SMTP user or password holds a line break or NUL; nothing was sent");
        return;
    }

    Direct_File.Close();
    if (IsConnected && SocketHandle != net::INVALID_SOCKET && FAhead.Sent) {
        if (TakeAhead())
            return;
        // Not the message whose envelope went ahead: the server drops that
        // open transaction with the connection; this one goes on a new one.
        DropAhead();
        FHeldLines.clear();
        CloseSocket();
        SetState(TSmtpState::Idle);
    }
    if (IsConnected && SocketHandle != net::INVALID_SOCKET) {
        // A kept connection: straight to MAIL FROM, as if HELO had just been
        // answered.
        SetState(TSmtpState::Await_Helo);
        FReplies.ClearInput();
        Info(SendMailInfo::Reply_Received, " ");
        if (!Stopped())
            StartTransaction();
        return;
    }
    OpenConnection();
}

// A new connection for the send: the token first when one is needed, then
// the connect.
void SendMail::OpenConnection()
{
    FOpening = true;
    SetWinsockStarted(true);
    if (!WinsockStarted()) {
        Fail(SendMailError::Winsock_Not_Initialized, SendMailError::Winsock_Not_Initialized, "Winsock not initiliazed");
        return;
    }
    FToken.clear();
    if (!Token_Command.empty()) {
        if (Security == settings::TTlsMode::None) {
            Fail(SendMailError::Token_Failed, SendMailError::Token_Failed,
                 "an access token is sent over TLS only: choose STARTTLS or TLS");
            return;
        }
        // The connect follows the token, which comes from the event loop.
        SetState(TSmtpState::Await_Token);
        FTokenCommand.Start(Token_Command, TokenTimeoutMs, [this](const net::TTokenResult& token) { TokenDone(token); });
        return;
    }
    Connect();
}

// The token command's result; a cancel meanwhile has dropped it.
void SendMail::TokenDone(const net::TTokenResult& token)
{
    if (!token.Ok) {
        Fail(SendMailError::Token_Failed, SendMailError::Token_Failed, token.Error);
        return;
    }
    FToken = token.Token;
    Connect();
}

void SendMail::Connect()
{
    OnSocketConnect = [this](net::TStarSocket&) { SocketConnect(); };
    OnTlsDone = [this](net::TStarSocket&) { TlsDone(); };
    OnSocketRead = [this](net::TStarSocket&) { SocketRead(); };
    OnSocketClose = [this](net::TStarSocket&) { SocketClose(); };
    CreateSocket();
    if (CheckSocketError())
        return;
    if (!(Lmtp && ConnectSocketPath()) && !ConnectKnownAddress()) {
        Info(SendMailInfo::Resolving, ServerName);
        ResolveHost(ServerName);
    }
    CheckSocketError();
}

// --- Socket notices ----------------------------------------------------------

void SendMail::HostResolved()
{
    if (CheckSocketError())
        return;
    TakeResolvedAddress();
    Info(SendMailInfo::Connecting, ServerIP);
    ConnectSocket();
    CheckSocketError();
}

void SendMail::SocketConnect()
{
    if (CheckSocketError())
        return;
    SetState(TSmtpState::Await_Greeting);
    Info(SendMailInfo::Connected, ServerIP);
    FReplies.ClearInput();
    FReplies.ClearReply();
    FReplyWaitStart = std::chrono::steady_clock::now();
    Message_Accepted = false;
    FLoggedIn = false;
    FBeginTls = false;
    FOffersPipelining = false;
    FOffersChunking = false;
    if (Stopped() || Security != settings::TTlsMode::Implicit)
        return;
    SetState(TSmtpState::Await_Tls);
    StartTls({Mail_Server(), Certificate_SHA256});
    CheckSocketError();
}

void SendMail::TlsDone()
{
    if (Stopped() || !FBusy)
        return;
    if (CheckSocketError())
        return;
    FReplies.ClearInput();
    FReplyWaitStart = std::chrono::steady_clock::now();
    if (Security == settings::TTlsMode::Implicit) {
        SetState(TSmtpState::Await_Greeting);  // the greeting comes inside TLS
        return;
    }
    // What the server said before TLS is forgotten: greet and ask again.
    SendEhlo();
}

void SendMail::SocketClose()
{
    if (Stopped())
        return;
    if (CheckSocketError())
        return;
    if (FAheadUnanswered && FBusy) {
        ReconnectLater();
        return;
    }
    FConnectionLost = true;
    DropAhead();
    FSource.reset();
    FDirectFile.Close();
    const bool quitting = FState == TSmtpState::Await_Quit;
    const bool unanswered = SettleUnanswered();
    SetState(TSmtpState::Idle);
    Info(SendMailInfo::Disconnected, {});
    if (FBusy && (!Message_Accepted || unanswered) && !quitting) {
        if (FOpening)
            Failed_Before_Mail = true;
        Last_Error = SendMailError::Premature_Disconnect;
        Error(SendMailError::Premature_Disconnect, "Prematurely Disconnected");
    }
    PostDone();
}

void SendMail::SocketTimeout()
{
    if (Stopped())
        return;
    if (!FBusy) {
        // The next envelope waited too long for its send: the connection
        // goes with its transaction, and that message on a new one.
        if (FAhead.Sent) {
            DropAhead();
            FHeldLines.clear();
            CloseSocket();
        }
        SetState(TSmtpState::Idle);
        return;
    }
    if (FState == TSmtpState::Await_Quit) {
        // The outcome is known already; an unanswered QUIT changes nothing.
        EndQuietly();
        return;
    }
    Fail(SendMailError::Timed_Out, SendMailError::Timed_Out, "Connection timed out");
}

// --- The end of a session ------------------------------------------------------

void SendMail::SetState(TSmtpState state)
{
    if (FDataEndWait && state != TSmtpState::Await_Data_End) {
        FDataEndWait = false;
        TimeoutIdle = FSavedTimeoutIdle;
    }
    FState = state;
}

// A failed send whose connection is sound ends with QUIT; one that is not
// (closed, or TLS half set up) just ends.
void SendMail::QuitAfterFailure()
{
    if (Stopped())
        return;
    // With the next envelope on its way the server may be inside its DATA:
    // no QUIT could be read as one.
    if (FAhead.Sent || !IsConnected || SocketHandle == net::INVALID_SOCKET || (TlsActive() && !TlsEstablished())) {
        AbortSession();
        return;
    }
    DropMessage();
    // Replies to commands pipelined after the failed one come before QUIT's.
    FRepliesBeforeQuit = 0;
    if (FPipelined && FState == TSmtpState::Await_Mail_From)
        FRepliesBeforeQuit = FEnvelope.size() + 1;
    else if (FPipelined && FState == TSmtpState::Await_Rcpt)
        FRepliesBeforeQuit = FEnvelope.size() - FNextRecipient + 1;
    SetState(TSmtpState::Await_Quit);
    SendCommand("QUIT");
}

// The end of a QUIT that was not answered as it should be: the outcome of the
// send stands; the connection just goes.
void SendMail::EndQuietly()
{
    CloseSocket();
    DropAhead();
    FConnectionLost = true;
    SetState(TSmtpState::Idle);
    PostDone();
}

void SendMail::QuitSession()
{
    if (FBusy || FState != TSmtpState::Kept_Open || !IsConnected || SocketHandle == net::INVALID_SOCKET)
        return;
    if (FAhead.Sent) {
        // The server may have taken the next DATA: the close ends that
        // transaction unfinished, so nothing of it is delivered.
        DropAhead();
        FHeldLines.clear();
        CloseSocket();
        FConnectionLost = true;
        SetState(TSmtpState::Idle);
        return;
    }
    FBusy = true;
    FAborted = false;
    FConnectionLost = false;
    FDonePosted = false;
    FQuitOnly = true;
    FRepliesBeforeQuit = 0;
    FReplies.ClearReply();
    FReplies.ClearInput();
    OnSocketTimeout = [this](net::TStarSocket&) { SocketTimeout(); };
    SetState(TSmtpState::Await_Quit);
    SendCommand("QUIT");
}

}  // namespace fervane::smtp
