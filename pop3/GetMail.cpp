#include "pop3/GetMail.h"

#include "net/SaslAuth.h"
#include "support/host/Convert.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>

namespace fervane::pop3 {

namespace {

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long the server gets to answer RSET and QUIT after an error: the
// error is reported already, and a server that is slow then holds nothing.
constexpr int kWindDownSeconds = 5;

}  // namespace

GetMail::GetMail()
    : FReader(TReaderTargets{&Msg_From, &Msg_To, &Msg_Subject, &Msg_Date, &Msg_UIDL, &Msg_ID, &Msg_Lines,
                             &Attachment})
{
    Mail_Port = 110;
    OnWindowMessage = [this](net::TMessage& m) { DoneNotice(m); };
    FReader.OnAttachmentGetLocation = [this](TMIMEAttachment& a) {
        if (OnAttachmentGetLocation)
            OnAttachmentGetLocation(*this, &a);
    };
    FReader.OnAttachmentStored = [this](TMIMEAttachment& a) {
        if (OnAttachmentStored)
            OnAttachmentStored(*this, &a);
    };
}

GetMail::~GetMail()
{
    OnSocketConnect = nullptr;
    OnSocketClose = nullptr;
    OnSocketRead = nullptr;
    OnSocketTimeout = nullptr;
    CloseSocket();
}

void GetMail::SetMail_Action(TGetMailAction action)
{
    switch (action) {
    case TGetMailAction::None:
        break;
    case TGetMailAction::Get_Mail:
        StartSession();
        break;
    case TGetMailAction::Cancel_GetMail:
        CancelSession();
        break;
    }
}

void GetMail::Info(GetMailInfo info, const std::string& addinfo)
{
    if (OnMailInfo)
        OnMailInfo(*this, info, addinfo);
}

// --- Start and end --------------------------------------------------------

void GetMail::StartSession()
{
    if (FBusy) {
        Info(GetMailInfo::Busy);
        return;
    }
    OnSocketTimeout = [this](net::TStarSocket&) { SocketTimedOut(); };
    FAborted = false;
    FQuitSent = false;
    FClosePending = false;
    FBusy = true;
    SetState(TState::Done);
    FSplitter.Clear();
    FKnownIds.clear();
    FSeenIds.clear();
    FSeenSet.clear();
    FQueue.clear();
    FRepeatedIds.clear();
    FKnownListed.clear();
    FDeleteKnown.clear();
    FListedNumbers.clear();
    FListSizes.clear();
    Msg_AlreadyKnown = false;
    FTooLargeIds.clear();
    FListAccepted = false;
    FUidlMode = false;
    FCapaTop = false;
    FNoTop = false;
    FTopForReport = false;
    FGreeted = false;
    FLoggedIn = false;
    FReplyOpen = false;
    FInLongLine = false;
    FWindingDown = false;
    FSocketGone = false;
    Msg_LinePiece = false;
    Last_Error = GetMailError::No_Error;

    SetWinsockStarted(true);
    if (!GetWinsockStarted()) {
        Last_Error = GetMailError::Winsock_Not_Initialized;
        if (OnMailError)
            OnMailError(*this, Last_Error, "Winsock not initiliazed");
        AbortSession();
        return;
    }
    // A user ID or password with a line break would let outside text add
    // commands of its own: refuse it before anything is sent.
    if (HasLineBreakOrNul(User_ID) || HasLineBreakOrNul(User_Password)) {
        Fail(GetMailError::Internal_Error, "User ID or password contains a line break or NUL; not sent");
        return;
    }
    FToken.clear();
    if (Token_Command.empty()) {
        Connect();
        return;
    }
    if (Security == net::TTlsMode::None) {
        Fail(GetMailError::Token_Failed, "an access token is sent over TLS only: choose STLS or TLS");
        return;
    }
    // The connection waits for the token; the window runs meanwhile.
    SetState(TState::Token);
    FTokenCommand.Start(Token_Command, TokenTimeoutMs, [this](const net::TTokenResult& token) { TokenReady(token); });
}

void GetMail::TokenReady(const net::TTokenResult& token)
{
    if (FAborted || !FBusy || FState != TState::Token)
        return;
    if (!token.Ok) {
        Fail(GetMailError::Token_Failed, token.Error);
        return;
    }
    FToken = token.Token;
    Connect();
}

void GetMail::Connect()
{
    OnSocketConnect = [this](net::TStarSocket&) { SocketConnected(); };
    OnTlsDone = [this](net::TStarSocket&) { TlsDone(); };
    OnSocketRead = [this](net::TStarSocket&) { ReadLines(); };
    OnSocketClose = [this](net::TStarSocket&) { SocketClosed(); };
    SetState(TState::Greeting);

    CreateSocket();
    if (CheckSocketError())
        return;
    if (!ServerIP.empty()) {
        SetServerAddress(ServerIP);
        SetServerPort(Mail_Port);
        ConnectSocket();
    } else {
        Info(GetMailInfo::Resolving, ServerName);
        if (FAborted)
            return;
        ResolveHost(ServerName);
    }
    CheckSocketError();
}

void GetMail::CancelSession()
{
    Last_Error = GetMailError::Cancelled;
    // Only a running session is ended; a finished one has had its OnDone.
    if (FBusy)
        AbortSession();
}

void GetMail::AbortSession()
{
    if (FAborted)
        return;
    FAborted = true;
    SetState(TState::Done);
    FTokenCommand.Cancel();
    CloseSocket();
    PostMessage(net::WM_DONE, 0, 0);
}

void GetMail::DoneNotice(net::TMessage& message)
{
    if (message.Msg != net::WM_DONE)
        return;
    if (!FBusy)
        return;
    FBusy = false;
    if (FRestoreIdle) {
        TimeoutIdle = *FRestoreIdle;
        FRestoreIdle.reset();
    }
    if (OnDone)
        OnDone(*this);
}

bool GetMail::CheckSocketError()
{
    if (FAborted)
        return false;
    if (LastSocketError == 0) {
        if (!FWindingDown)  // the error being wound down stays the session's
            Last_Error = GetMailError::No_Error;
        return false;
    }
    if (!TlsError().empty()) {
        Fail(GetMailError::TLS_Failed, TlsError());
        return true;
    }
    TGetMailFailure f = MapSocketError(LastSocketError);
    Fail(f.Code, f.Text);
    return true;
}

void GetMail::Fail(GetMailError code, const std::string& text, bool atOnce)
{
    if (FAborted)
        return;
    if (FWindingDown) {  // reported already; the connection is done with
        AbortSession();
        return;
    }
    Last_Error = code;
    if (OnMailError)
        OnMailError(*this, code, text);
    if (!FAborted)
        WindDown(code, atOnce);
}

// After an error the session still ends with QUIT where the connection
// allows it, but never so that the server removes a message that is not
// safely stored; the host's OnBeforeQuit does not run, so nothing of the
// session is committed by this QUIT (the host commits what it stored in its
// OnDone, as after a break-off). By the error:
// - before a positive greeting, a socket error, a time-out of the socket's
//   countdown (which has closed the connection), a failed TLS handshake or
//   certificate check, a token that could not be had, a refused QUIT: nothing
//   more is sent (there is no connection, or its bytes are not trusted);
// - before the login was accepted nothing can be marked: QUIT alone;
// - after it (a refused or garbled reply, a store that failed in a host
//   handler): RSET first, which un-marks every DELE of the session, and QUIT
//   only after its +OK; a -ERR to RSET ends the session without QUIT. The
//   messages stored so far count as known, so a later session deletes them;
// - an error in the middle of a message or preview (a store failure) reads
//   the rest of that reply first, within MaxSkipBytes: the server answers no
//   command before it has sent it all;
// - a reply past its bounds or a line too long (`atOnce`): the server is not
//   waited for again. RSET and QUIT go out in one write and the connection
//   is closed at once; a server carries out commands in order, so the QUIT
//   never takes effect without the RSET before it.
// The server gets kWindDownSeconds for each answer.
void GetMail::WindDown(GetMailError code, bool atOnce)
{
    using E = GetMailError;
    const bool talk = FGreeted && !FClosePending && !FSocketGone && !FQuitSent
                      && (code == E::Unexpected_Response || code == E::Access_Denied || code == E::Unknown_Error
                          || code == E::Timed_Out || code == E::Message_Too_Large);
    if (!talk) {
        AbortSession();
        return;
    }
    FWindingDown = true;
    const int idle = TimeoutIdle < 0 ? TimeoutConnect : TimeoutIdle;
    if (idle <= 0 || idle > kWindDownSeconds) {
        FRestoreIdle = TimeoutIdle;
        TimeoutIdle = kWindDownSeconds;
    }
    if (atOnce || code == E::Timed_Out || code == E::Message_Too_Large
        || (FReplyOpen && FState != TState::Message && FState != TState::Header)) {
        SendAndClose(FLoggedIn ? "RSET" : "");
        return;
    }
    if (FReplyOpen) {
        FSkippedBytes = 0;
        SetState(TState::Drain);
        return;
    }
    SendRsetOrQuit();
}

void GetMail::SendRsetOrQuit()
{
    if (FLoggedIn) {
        SendLine("RSET");
        if (!FAborted)
            SetState(TState::Rset);
    } else {
        SendLine("QUIT");
        if (!FAborted)
            SetState(TState::QuitAfterError);
    }
}

// `first` (if any) and QUIT in one write, then the connection is closed.
void GetMail::SendAndClose(const std::string& first)
{
    std::string bytes;
    if (!first.empty()) {
        Info(GetMailInfo::Data_Sent, first + "\r\n");
        bytes = first + "\r\n";
    }
    Info(GetMailInfo::Data_Sent, "QUIT\r\n");
    if (FAborted)
        return;
    QueueData(bytes + "QUIT\r\n");
    FlushData();
    AbortSession();
}

void GetMail::stateRset(const std::string& line)
{
    switch (ReplyStatus(line)) {
    case TReplyStatus::Positive:
        SendLine("QUIT");
        if (!FAborted)
            SetState(TState::QuitAfterError);
        return;
    case TReplyStatus::Negative:
        EndAfterQuit();  // the marks may stand: no QUIT
        return;
    case TReplyStatus::Other:
        if (!line.empty())
            EndAfterQuit();
        return;
    }
}

void GetMail::stateQuitAfterError(const std::string&) { EndAfterQuit(); }

// The rest of a reply that an error broke into; nothing of it is handed on.
void GetMail::stateDrain(const std::string& line)
{
    const bool continuation = FInLongLine;
    FInLongLine = false;
    if (!continuation && line == ".") {
        FReplyOpen = false;
        SendRsetOrQuit();
        return;
    }
    FSkippedBytes += static_cast<long long>(line.size()) + 2;
    if (FSkippedBytes > MaxSkipBytes)
        SendAndClose(FLoggedIn ? "RSET" : "");
}

void GetMail::HostResolved()
{
    if (FAborted || !FBusy)
        return;
    if (CheckSocketError())
        return;
    UseResolvedAddress();
    SetServerPort(Mail_Port);
    ServerIP = AddressText();
    Info(GetMailInfo::Connecting, ServerIP);
    if (FAborted)
        return;
    ConnectSocket();
    CheckSocketError();
}

void GetMail::SocketConnected()
{
    if (FAborted)
        return;
    if (CheckSocketError())
        return;
    SetState(TState::Greeting);
    FSplitter.Clear();
    FQuitSent = false;
    Info(GetMailInfo::Connected, ServerIP);
    if (FAborted || Security != net::TTlsMode::Implicit)
        return;
    SetState(TState::TlsWait);
    StartTls({Mail_Server(), Certificate_SHA256});
    CheckSocketError();
}

void GetMail::TlsDone()
{
    if (FAborted || !FBusy)
        return;
    if (CheckSocketError())
        return;
    if (Security == net::TTlsMode::Implicit) {
        SetState(TState::Greeting);  // the greeting comes inside TLS
        return;
    }
    // The capabilities are asked again: what came before TLS is not trusted.
    SendCapa();
}

void GetMail::SocketClosed()
{
    if (FAborted)
        return;
    if (CheckSocketError())
        return;
    if (FInProgress) {
        // A host handler pumped the event loop in the middle of a line: keep
        // what the server sent before closing, and let the running ReadLines
        // hand it over and end the session after it.
        char buffer[16384];
        int n;
        while ((n = ReceiveData(buffer, static_cast<int>(sizeof buffer))) > 0)
            FSplitter.Feed(std::string_view(buffer, static_cast<size_t>(n)));
        FClosePending = true;
        return;
    }
    // Lines that came with the close are read first.
    ReadLines();
    if (!FAborted)
        FinishClose();
}

void GetMail::FinishClose()
{
    FClosePending = false;
    Info(GetMailInfo::Disconnected);
    if (FAborted)
        return;
    if (!FQuitSent && !FWindingDown) {
        Last_Error = GetMailError::Premature_Disconnect;
        if (OnMailError)
            OnMailError(*this, Last_Error, "Prematurely Disconnected");
    }
    FAborted = true;
    SetState(TState::Done);
    PostMessage(net::WM_DONE, 0, 0);
}

void GetMail::SocketTimedOut()
{
    if (FAborted || !FBusy)
        return;
    FSocketGone = true;  // the countdown closed the connection
    Fail(GetMailError::Timed_Out, "Connection timed out", true);
}

// The server has accepted QUIT: the session is over. Closing our side
// at once means a server that keeps the connection open cannot hold it.
void GetMail::EndAfterQuit()
{
    FQuitSent = true;
    FAborted = true;
    SetState(TState::Done);
    CloseSocket();
    Info(GetMailInfo::Disconnected);
    PostMessage(net::WM_DONE, 0, 0);
}

// --- Lines in and out -----------------------------------------------------

void GetMail::ReadLines()
{
    if (FInProgress || FAborted)
        return;
    char buffer[16384];
    std::string line;
    while (!FAborted) {
        int n = 0;
        if (!FClosePending) {
            n = ReceiveData(buffer, static_cast<int>(sizeof buffer));
            if (CheckSocketError())
                return;
            if (n > 0)
                FSplitter.Feed(std::string_view(buffer, static_cast<size_t>(n)));
        }
        while (!FAborted && FSplitter.NextLine(line)) {
            if (FReplyOpen && ReplyBoundPassed(line))
                break;
            Guarded([&] { HandleLine(line); });
        }
        // A message keeps its long lines, in pieces; nothing else may hold one.
        const bool inMessage = FState == TState::Message || FState == TState::Skip || FState == TState::Drain;
        if (!FAborted && inMessage && FSplitter.PartialSize() > MessagePieceLength)
            Guarded([&] { TakeLinePiece(); });
        if (!FAborted && !inMessage && FSplitter.PartialSize() > MaxLineLength) {
            Fail(GetMailError::Unexpected_Response, "Unexpected response: line too long", true);
            return;
        }
        if (FClosePending) {
            if (!FAborted)
                FinishClose();
            return;
        }
        if (n <= 0)
            return;
    }
}

// Runs a step that may call the host; a throw from the host ends the session.
void GetMail::Guarded(const std::function<void()>& step)
{
    FInProgress = true;
    try {
        step();
    } catch (const std::exception& e) {
        FInProgress = false;
        Fail(GetMailError::Unknown_Error, std::string("Unknown Error: ") + e.what());
    } catch (...) {
        FInProgress = false;
        Fail(GetMailError::Unknown_Error, "Unknown Error");
    }
    FInProgress = false;
}

void GetMail::OpenReply()
{
    FReplyOpen = true;
    FReplyLines = 0;
    FReplyBytes = 0;
    FReplyStartMs = NowMs();
    FInLongLine = false;
}

// A multi-line reply other than a message past its bounds fails the session
// as a time-out would; true then.
bool GetMail::ReplyBoundPassed(const std::string& line)
{
    if (FState == TState::Message || FState == TState::Skip || FState == TState::Drain)
        return false;
    ++FReplyLines;
    FReplyBytes += line.size() + 2;
    std::string bound;
    if (FReplyLines > MaxReplyLines)
        bound = "more than " + std::to_string(MaxReplyLines) + " lines";
    else if (FReplyBytes > MaxReplyBytes)
        bound = "more than " + std::to_string(MaxReplyBytes) + " bytes";
    else if (NowMs() - FReplyStartMs > static_cast<long long>(MaxReplySeconds) * 1000)
        bound = "more than " + std::to_string(MaxReplySeconds) + " seconds";
    if (bound.empty())
        return false;
    Fail(GetMailError::Timed_Out, std::string(kEndlessReplyText) + bound, true);
    return true;
}

// The front of a line longer than MessagePieceLength, in a message or in a
// reply being read past.
void GetMail::TakeLinePiece()
{
    std::string& piece = FPiece;  // its capacity serves every piece
    if (!FSplitter.TakePartial(piece))
        return;
    const bool front = !FInLongLine;
    FInLongLine = true;
    if (FState != TState::Message) {
        FSkippedBytes += static_cast<long long>(piece.size());
        if (FSkippedBytes <= MaxSkipBytes)
            return;
        if (FState == TState::Skip)
            Fail(GetMailError::Message_Too_Large, SkippedName(), true);
        else
            SendAndClose(FLoggedIn ? "RSET" : "");
        return;
    }
    Received_Bytes += static_cast<long long>(piece.size());
    Info(GetMailInfo::Bytes_Received, std::to_string(Received_Bytes));
    if (FAborted)
        return;
    if (front && piece[0] == '.')
        piece.erase(0, 1);  // the byte-stuffing of the line's start
    if (PassedSizeLimit(piece.size()))
        return;
    Msg_LinePiece = true;
    if (OnMessageData)
        OnMessageData(*this, piece);
    Msg_LinePiece = false;
    // The reader gets the front of the line; it never changes what is stored.
    if (!FAborted && front)
        FReader.Line(piece);
}

std::string GetMail::SkippedName() const
{
    return Msg_UniqueID.empty() ? "message " + std::to_string(FCurrent) : Msg_UniqueID;
}

bool GetMail::TooLargeBySize() const { return Size_Limit > 0 && Msg_Size > Size_Limit; }

void GetMail::RaiseTooLarge()
{
    if (!Msg_UniqueID.empty())
        FTooLargeIds.insert(Msg_UniqueID);
    if (OnMessageTooLarge)
        OnMessageTooLarge(*this);
}

// A message not fetched for its size: the host is told, the session goes on.
void GetMail::PassTooLarge()
{
    RaiseTooLarge();
    if (FAborted || FWindingDown)
        return;
    ClearMessageMembers();
    Msg_Size = 0;
    RequestNextOrQuit();
}

// Counts `bytes` more of the current message; when they take it past the
// size limit, the host is told, and the rest of the message is read past.
bool GetMail::PassedSizeLimit(size_t bytes)
{
    FMessageBytes += static_cast<long long>(bytes);
    if (Size_Limit <= 0 || FMessageBytes <= Size_Limit)
        return false;
    auto listed = FListSizes.find(FCurrent);
    Msg_Size = listed != FListSizes.end() ? listed->second : 0;
    RaiseTooLarge();
    if (FAborted || FWindingDown)
        return true;
    FSkippedBytes = 0;
    SetState(TState::Skip);
    return true;
}

void GetMail::stateSkip(const std::string& line)
{
    const bool continuation = FInLongLine;
    FInLongLine = false;
    if (!continuation && line == ".") {
        FReplyOpen = false;
        FReader.End();
        ClearMessageMembers();
        Msg_Size = 0;
        RequestNextOrQuit();  // no DELE: the message stays on the server
        return;
    }
    FSkippedBytes += static_cast<long long>(line.size()) + 2;
    if (FSkippedBytes > MaxSkipBytes)
        Fail(GetMailError::Message_Too_Large, SkippedName(), true);
}

void GetMail::SendLine(const std::string& command, const std::string& shown)
{
    if (FAborted || FClosePending)  // nothing goes to a server that has closed
        return;
    std::string line = command.substr(0, MaxCommandLength) + "\r\n";
    Info(GetMailInfo::Data_Sent, shown.empty() ? line : shown.substr(0, MaxCommandLength) + "\r\n");
    if (FAborted)
        return;
    QueueData(line);
    FlushData();  // the rest, if any, goes out in the event loop
    CheckSocketError();
}

void GetMail::SendQuit(TState next)
{
    if (OnBeforeQuit && !FClosePending) {
        try {
            OnBeforeQuit(*this);
        } catch (const std::exception& e) {
            Fail(GetMailError::Unknown_Error, std::string("Unknown Error: ") + e.what());
        } catch (...) {
            Fail(GetMailError::Unknown_Error, "Unknown Error");
        }
        if (FAborted || FWindingDown)  // not stored: the QUIT must not commit
            return;
    }
    FQuitSent = !FClosePending;
    SendLine("QUIT");
    if (!FAborted)
        SetState(next);
}

// --- The dialogue ----------------------------------------------------------

void GetMail::HandleLine(std::string& line)
{
    switch (FState) {
    case TState::Greeting:
        return stateGreeting(line);
    case TState::Capa:
        return stateCapa(line);
    case TState::Stls:
        return stateStls(line);
    case TState::Token:
    case TState::TlsWait:
        return;
    case TState::Auth:
        return stateAuth(line);
    case TState::User:
        return stateUser(line);
    case TState::Pass:
        return statePass(line);
    case TState::Uidl:
        return stateUidl(line);
    case TState::Stat:
        return stateStat(line);
    case TState::List:
        return stateList(line);
    case TState::Top:
        return stateTop(line);
    case TState::Header:
        return stateHeader(line);
    case TState::Retr:
        return stateRetr(line);
    case TState::Message:
        return stateMessage(line);
    case TState::Dele:
        return stateDele(line);
    case TState::Quit:
        return stateQuit(line);
    case TState::QuitNothing:
        return stateQuitNothing(line);
    case TState::Skip:
        return stateSkip(line);
    case TState::Drain:
        return stateDrain(line);
    case TState::Rset:
        return stateRset(line);
    case TState::QuitAfterError:
        return stateQuitAfterError(line);
    case TState::Done:
        return;
    }
}

void GetMail::stateGreeting(const std::string& line)
{
    if (!PositiveStatus(line, GetMailError::Access_Denied))
        return;
    FGreeted = true;
    if (Security == net::TTlsMode::StartTls)
        SendCapa();
    else
        Login();
}

void GetMail::SendCapa()
{
    FCapaAccepted = false;
    FCapaTop = false;
    SendLine("CAPA");
    if (!FAborted)
        SetState(TState::Capa);
}

void GetMail::stateCapa(const std::string& line)
{
    if (!FCapaAccepted) {
        switch (ReplyStatus(line)) {
        case TReplyStatus::Positive:
            FCapaAccepted = true;
            OpenReply();
            return;
        case TReplyStatus::Negative:
            FNoTop = false;  // no list: TOP is tried
            break;           // and STLS all the same
        case TReplyStatus::Other:
            if (!line.empty())
                Fail(GetMailError::Unexpected_Response, "Unexpected response: " + line);
            return;
        }
    } else {
        std::string text = line;
        if (Unstuff(text) == TMultiLine::Data) {
            FCapaTop = FCapaTop || host::SameText(text.substr(0, text.find(' ')), "TOP");
            return;
        }
        FReplyOpen = false;
        FNoTop = !FCapaTop;  // a server that lists its capabilities names TOP if it has it
    }
    if (!TlsEstablished()) {
        SendLine("STLS");
        if (!FAborted)
            SetState(TState::Stls);
        return;
    }
    Login();
}

void GetMail::stateStls(const std::string& line)
{
    switch (ReplyStatus(line)) {
    case TReplyStatus::Positive:
        // Anything the server sent after its reply and before the handshake
        // could pose as a reply inside TLS: such a server is not trusted.
        if (FSplitter.PartialSize() > 0) {
            Fail(GetMailError::TLS_Failed, "the server sent data after its reply to STLS");
            return;
        }
        SetState(TState::TlsWait);
        StartTls({Mail_Server(), Certificate_SHA256});
        CheckSocketError();
        return;
    case TReplyStatus::Negative:
        Fail(GetMailError::TLS_Failed, "the server refused STLS: " + line);
        return;
    case TReplyStatus::Other:
        UnexpectedUnlessEmpty(line);
        return;
    }
}

void GetMail::Login()
{
    if (!FToken.empty()) {
        if (!TlsEstablished()) {
            Fail(GetMailError::Token_Failed, "an access token is sent over TLS only");
            return;
        }
        Info(GetMailInfo::Logging_In);
        if (FAborted || FClosePending)
            return;
        // The initial response goes with the command only when the whole
        // line fits in 255 octets (RFC 5034); else it follows the server's
        // "+" on a line of its own, which the limit of commands does not cut.
        const std::string response = net::SaslXOAuth2(User_ID, FToken);
        std::string line = "AUTH XOAUTH2 " + response + "\r\n";
        FAuthResponse.clear();
        if (line.size() > 255) {
            FAuthResponse = response;
            line = "AUTH XOAUTH2\r\n";
        }
        Info(GetMailInfo::Data_Sent,
             FAuthResponse.empty() ? std::string("AUTH XOAUTH2 ") + PasswordMask + "\r\n" : line);
        if (FAborted)
            return;
        QueueData(line);
        FlushData();
        if (CheckSocketError())
            return;
        SetState(TState::Auth);
        return;
    }
    SendLine("USER " + User_ID);
    if (!FAborted)
        SetState(TState::User);
}

void GetMail::stateAuth(const std::string& line)
{
    if ((line.rfind("+ ", 0) == 0 || line == "+") && !FAuthResponse.empty()) {
        Info(GetMailInfo::Data_Sent, std::string(PasswordMask) + "\r\n");
        if (FAborted)
            return;
        const std::string response = FAuthResponse + "\r\n";
        FAuthResponse.clear();
        QueueData(response);
        FlushData();
        CheckSocketError();
        return;
    }
    if (line.rfind("+ ", 0) == 0 || line == "+") {
        // A challenge after a refused token carries the server's reason; the
        // empty answer lets it end the exchange with -ERR.
        SendLine("");
        return;
    }
    if (PositiveStatus(line, GetMailError::Access_Denied))
        LoggedIn();
}

void GetMail::LoggedIn()
{
    FLoggedIn = true;
    Info(GetMailInfo::Logged_In, "Access Granted");
    if (FAborted)
        return;
    Msg_Count = 0;
    SendLine("UIDL");
    if (!FAborted)
        SetState(TState::Uidl);
}

// An empty line where a status line is due is passed over; anything else
// that is neither +OK nor -ERR ends the session.
void GetMail::UnexpectedUnlessEmpty(const std::string& line)
{
    if (!line.empty())
        Fail(GetMailError::Unexpected_Response, "Unexpected response: " + line);
}

// True for +OK; -ERR, or any other non-empty line, ends the session. A
// -ERR that refuses the login (`refusal` Access_Denied) names no reply.
bool GetMail::PositiveStatus(const std::string& line, GetMailError refusal)
{
    switch (ReplyStatus(line)) {
    case TReplyStatus::Positive:
        return true;
    case TReplyStatus::Negative:
        if (refusal == GetMailError::Access_Denied)
            Fail(refusal, "Access Denied");
        else
            Fail(refusal, "Unexpected response: " + line);
        return false;
    case TReplyStatus::Other:
        UnexpectedUnlessEmpty(line);
        return false;
    }
    return false;
}

void GetMail::stateUser(const std::string& line)
{
    if (!PositiveStatus(line, GetMailError::Access_Denied))
        return;
    Info(GetMailInfo::Logging_In);
    SendLine("PASS " + User_Password, std::string("PASS ") + PasswordMask);
    if (!FAborted)
        SetState(TState::Pass);
}

void GetMail::statePass(const std::string& line)
{
    if (PositiveStatus(line, GetMailError::Access_Denied))
        LoggedIn();
}

void GetMail::stateUidl(const std::string& line)
{
    if (line.empty())
        return;
    if (!FUidlMode) {
        // The status line of the reply to UIDL.
        switch (ReplyStatus(line)) {
        case TReplyStatus::Positive:
            Info(GetMailInfo::Getting_List);
            OpenReply();
            FUidlMode = true;
            Info(GetMailInfo::UIDL_Support, "1");
            FQueue.clear();
            FRepeatedIds.clear();
            FKnownListed.clear();
            FDeleteKnown.clear();
            FListedNumbers.clear();
            FKnownIds.clear();
            FKnownIds.insert(UID_List.begin(), UID_List.end());
            return;
        case TReplyStatus::Negative:
            Info(GetMailInfo::UIDL_Support, "0");
            if (FAborted)
                return;
            FKnownIds.clear();
            if (Opt_HeaderKeys)
                FKnownIds.insert(UID_List.begin(), UID_List.end());
            SendLine("STAT");
            if (!FAborted)
                SetState(TState::Stat);
            return;
        case TReplyStatus::Other:
            Fail(GetMailError::Unexpected_Response, "Unexpected response: " + line);
            return;
        }
    }
    if (line == ".") {
        FReplyOpen = false;
        EndOfListing();
    } else {
        ListingLine(line);
    }
}

void GetMail::ListingLine(const std::string& line)
{
    std::string text = line;
    Unstuff(text);
    auto entry = ParseListingLine(text);
    // A line without a valid message number names no message we may ask for.
    if (!entry || !FListedNumbers.insert(entry->Number).second)
        return;
    if (FSeenSet.insert(entry->Id).second)
        FSeenIds.push_back(entry->Id);
    else
        FRepeatedIds.insert(entry->Id);
    if (FKnownIds.count(entry->Id)) {
        if (Opt_DeleteKnown)
            FKnownListed.push_back(std::move(*entry));
        return;
    }
    // Every message of a repeated id is fetched: each is a message of its own.
    FQueue.push_back(std::move(*entry));
}

void GetMail::ReplaceUidList()
{
    UID_List = FSeenIds;
    // A message over the size limit was neither stored nor deleted: it stays
    // unknown, so it is weighed again (and never deleted as known).
    if (!FTooLargeIds.empty())
        std::erase_if(UID_List, [this](const std::string& id) { return FTooLargeIds.count(id) > 0; });
}

void GetMail::NoteSeenKey(const std::string& key)
{
    if (FSeenSet.insert(key).second)
        FSeenIds.push_back(key);
}

void GetMail::EndOfListing()
{
    // A known id names the one message that was stored under it, unless the
    // server lists it for more than one: which of those was stored cannot be
    // told, so each is fetched again and deleted only after its own copy is
    // stored (a message twice is better than one lost).
    for (TListingEntry& entry : FKnownListed) {
        if (FRepeatedIds.count(entry.Id))
            FQueue.push_back(std::move(entry));
        else
            FDeleteKnown.push_back(entry.Number);
    }
    FKnownListed.clear();
    Msg_Count = static_cast<int>(FQueue.size());
    if (Msg_Count > 0) {
        Info(GetMailInfo::Message_Count, std::to_string(Msg_Count));
        if (!FAborted)
            ListSizesOrStart();
        return;
    }
    Info(GetMailInfo::Message_Count, "0");
    if (FAborted)
        return;
    if (!FDeleteKnown.empty()) {
        RequestNextOrQuit();  // deletes the known messages, then QUIT
        return;
    }
    ReplaceUidList();
    SendQuit(TState::QuitNothing);
}

void GetMail::stateStat(const std::string& line)
{
    if (!PositiveStatus(line))
        return;
    if (auto count = StatCount(line)) {
        Msg_Count = *count;
        Info(GetMailInfo::Message_Count, std::to_string(*count));
        if (FAborted)
            return;
    }
    if (Msg_Count > 0) {
        ListSizesOrStart();
    } else {
        ReplaceUidList();
        SendQuit(TState::QuitNothing);
    }
}

// One LIST gives every size beforehand: for the size limit (a message over it
// is not fetched at all), and for a preview, since many servers answer TOP
// with a bare "+OK".
void GetMail::ListSizesOrStart()
{
    if (!Opt_Preview && Size_Limit <= 0) {
        StartMessagePhase();
        return;
    }
    FListSizes.clear();
    FListAccepted = false;
    SendLine("LIST");
    if (!FAborted)
        SetState(TState::List);
}

void GetMail::stateList(std::string& line)
{
    if (!FListAccepted) {
        switch (ReplyStatus(line)) {
        case TReplyStatus::Positive:
            FListAccepted = true;
            OpenReply();
            return;
        case TReplyStatus::Negative:
            // LIST is optional for us: without it the sizes stay unknown.
            StartMessagePhase();
            return;
        case TReplyStatus::Other:
            if (!line.empty())
                Fail(GetMailError::Unexpected_Response, "Unexpected response: " + line);
            return;
        }
    }
    if (Unstuff(line) == TMultiLine::Terminator) {
        FReplyOpen = false;
        StartMessagePhase();
        return;
    }
    // Lines that name no message or size are passed over.
    if (auto entry = ParseScanLine(line))
        FListSizes.emplace(entry->Number, entry->Size);
}

void GetMail::stateQuitNothing(const std::string&)
{
    // The reply to this QUIT is not examined.
    EndAfterQuit();
}

// --- The message phase -----------------------------------------------------

void GetMail::StartMessagePhase()
{
    FCurrent = 0;
    ClearMessageMembers();
    Msg_Size = 0;
    RequestNextOrQuit();
}

bool GetMail::NextMessage()
{
    if (FUidlMode) {
        if (FQueue.empty())
            return false;
        FCurrent = FQueue.front().Number;
        Msg_UniqueID = std::move(FQueue.front().Id);
        FQueue.pop_front();
        return true;
    }
    if (FCurrent >= Msg_Count)
        return false;
    ++FCurrent;
    Msg_UniqueID.clear();
    FHeaderKey.Begin();
    return true;
}

void GetMail::ClearMessageMembers()
{
    Msg_Lines.clear();
    FReader.LinesCleared();
    Msg_From.clear();
    Msg_Subject.clear();
    Msg_Date.clear();
    Msg_To.clear();
    Received_Bytes = 0;
    Msg_LinePiece = false;
}

void GetMail::RequestMessage()
{
    // Without TOP (refused, or missing from the capabilities) the message is
    // fetched at once, without a preview; its size came from LIST.
    if (Opt_Preview && !FNoTop) {
        SendLine("TOP " + std::to_string(FCurrent) + " 0");
        if (!FAborted)
            SetState(TState::Top);
    } else {
        SendLine("RETR " + std::to_string(FCurrent));
        if (!FAborted)
            SetState(TState::Retr);
    }
}

void GetMail::RequestNextOrQuit()
{
    while (NextMessage()) {
        Msg_Number = FCurrent;
        // A message over the size limit by its LIST size is not fetched.
        auto listed = FListSizes.find(FCurrent);
        Msg_Size = listed != FListSizes.end() ? listed->second : 0;
        if (!TooLargeBySize()) {
            RequestMessage();
            return;
        }
        // Its header alone names it in the host's report, where TOP works.
        if (!FNoTop) {
            FTopForReport = true;
            SendLine("TOP " + std::to_string(FCurrent) + " 0");
            if (!FAborted)
                SetState(TState::Top);
            return;
        }
        Received_Bytes = 0;
        RaiseTooLarge();
        if (FAborted || FWindingDown)
            return;
        ClearMessageMembers();
        Msg_Size = 0;
    }
    if (!FDeleteKnown.empty()) {
        // Messages stored by an earlier session that ended before its QUIT
        // are safe here; the server may now let them go.
        const int number = FDeleteKnown.front();
        FDeleteKnown.pop_front();
        SendLine("DELE " + std::to_string(number));
        if (!FAborted)
            SetState(TState::Dele);
    } else {
        SendQuit(TState::Quit);
    }
}

void GetMail::stateTop(const std::string& line)
{
    if (ReplyStatus(line) == TReplyStatus::Negative) {
        // TOP is optional (RFC 1939): the rest of the session goes without
        // a preview, and this message is fetched at once (or, over the size
        // limit, reported without its header).
        FNoTop = true;
        if (!FTopForReport) {
            RequestMessage();
            return;
        }
        FTopForReport = false;
        PassTooLarge();
        return;
    }
    if (!PositiveStatus(line))
        return;
    OpenReply();
    if (FTopForReport) {  // too large by its LIST size, which stands
        FReader.Begin();
        SetState(TState::Header);
        return;
    }
    std::string size = ReplySizeText(line);
    Info(GetMailInfo::Message_Size, size);
    if (FAborted)
        return;
    Received_Bytes = 0;
    // A size in the TOP reply is the server's own word for this message;
    // only a reply without one takes the size from the LIST reply.
    auto value = ParseDecimal(size, LLONG_MAX);
    if (value) {
        Msg_Size = *value;
    } else {
        auto listed = FListSizes.find(FCurrent);
        Msg_Size = listed != FListSizes.end() ? listed->second : 0;
    }
    FReader.Begin();
    SetState(TState::Header);
}

void GetMail::stateHeader(std::string& line)
{
    if (Unstuff(line) == TMultiLine::Data) {
        FReader.PreviewLine(line);
        if (KeyedByHeader())
            FHeaderKey.Line(line);
        Received_Bytes += static_cast<long long>(line.size());
        return;
    }
    FReplyOpen = false;
    FReader.PreviewEnd();
    const bool forReport = FTopForReport;
    FTopForReport = false;
    if (KeyedByHeader()) {
        Msg_UniqueID = FHeaderKey.Key();
        NoteSeenKey(Msg_UniqueID);
        if (FKnownIds.count(Msg_UniqueID)) {
            // Fetched in an earlier session: not retrieved again.
            ClearMessageMembers();
            Msg_Size = 0;
            RequestNextOrQuit();
            return;
        }
    }
    if (forReport || TooLargeBySize()) {
        Received_Bytes = 0;  // nothing of the message itself came
        PassTooLarge();
        return;
    }
    if (OnHeadersLoaded)
        OnHeadersLoaded(*this);
    if (FAborted)
        return;
    ClearMessageMembers();
    Msg_Size = 0;
    if (Opt_Delete) {
        Opt_Delete = false;
        SendLine("DELE " + std::to_string(FCurrent));
        if (!FAborted)
            SetState(TState::Dele);
    } else if (Opt_Skip) {
        Opt_Skip = false;
        RequestNextOrQuit();
    } else {
        SendLine("RETR " + std::to_string(FCurrent));
        if (!FAborted)
            SetState(TState::Retr);
    }
}

void GetMail::stateRetr(const std::string& line)
{
    if (!PositiveStatus(line))
        return;
    Info(GetMailInfo::Message_Size, ReplySizeText(line));
    if (FAborted)
        return;
    Received_Bytes = 0;
    Msg_AlreadyKnown = false;
    FMessageBytes = 0;
    OpenReply();
    FReader.Begin();
    SetState(TState::Message);
}

void GetMail::stateMessage(std::string& line)
{
    // The end of a line whose front went out in pieces is data, whatever
    // it holds, and has no byte-stuffing.
    const bool continuation = FInLongLine;
    FInLongLine = false;
    if (!continuation && line == ".") {
        FReplyOpen = false;
        FReader.End();
        FinishMessage();
        return;
    }
    Received_Bytes += static_cast<long long>(line.size()) + 2;
    Info(GetMailInfo::Bytes_Received, std::to_string(Received_Bytes));
    if (FAborted)
        return;
    if (!continuation)
        Unstuff(line);
    if (KeyedByHeader() && Msg_UniqueID.empty())
        FHeaderKey.Line(line);  // no preview gave the key
    if (PassedSizeLimit(line.size() + 2))
        return;
    if (OnMessageData)
        OnMessageData(*this, line);
    if (FAborted || continuation)
        return;
    FReader.Line(line);
}

void GetMail::FinishMessage()
{
    if (KeyedByHeader() && Msg_UniqueID.empty()) {
        Msg_UniqueID = FHeaderKey.Key();
        NoteSeenKey(Msg_UniqueID);
        Msg_AlreadyKnown = FKnownIds.count(Msg_UniqueID) > 0;
    }
    if (OnMessageLoaded)
        OnMessageLoaded(*this);
    if (FAborted)
        return;
    ClearMessageMembers();
    if (Opt_Delete) {
        Opt_Delete = false;
        SendLine("DELE " + std::to_string(FCurrent));
        if (!FAborted)
            SetState(TState::Dele);
    } else {
        RequestNextOrQuit();
    }
}

void GetMail::stateDele(const std::string& line)
{
    if (PositiveStatus(line))
        RequestNextOrQuit();
}

void GetMail::stateQuit(const std::string& line)
{
    if (!PositiveStatus(line))
        return;
    ReplaceUidList();
    EndAfterQuit();
}

}  // namespace fervane::pop3
