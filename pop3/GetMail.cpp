// The session: its start (with the token command first where there is
// one), the socket's notices, its end, and the dispatch of the server's lines.
#include "pop3/GetMail.h"

namespace fervane::pop3 {

namespace {

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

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
    FIds.Clear();
    FIds.SetLimit(Max_Messages > 0 ? static_cast<size_t>(Max_Messages) : 0);
    Deleted_List.clear();
    Msg_LeftOver = 0;
    FListSizes.clear();
    Msg_AlreadyKnown = false;
    FListAccepted = false;
    FUidlMode = false;
    FCapaTop = false;
    FCapaPipelining = false;
    FPipelining = false;
    FNextNumber = 0;
    FWindow.clear();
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
    Last_Reply.clear();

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
    if (Security == settings::TTlsMode::None) {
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
    if (!ConnectKnownAddress()) {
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

void GetMail::HostResolved()
{
    if (FAborted || !FBusy)
        return;
    if (CheckSocketError())
        return;
    TakeResolvedAddress();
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
    if (FAborted || Security != settings::TTlsMode::Implicit)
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
    if (Security == settings::TTlsMode::Implicit) {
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

// --- The dispatch: every line of the server goes to its state's handler ---

void GetMail::HandleLine(std::string& line)
{
    switch (FState) {
    case TState::Greeting:
        return StateGreeting(line);
    case TState::Capa:
        return StateCapa(line);
    case TState::Stls:
        return StateStls(line);
    case TState::Token:
    case TState::TlsWait:
        return;
    case TState::Auth:
        return StateAuth(line);
    case TState::User:
        return StateUser(line);
    case TState::Pass:
        return StatePass(line);
    case TState::Uidl:
        return StateUidl(line);
    case TState::Stat:
        return StateStat(line);
    case TState::List:
        return StateList(line);
    case TState::Top:
        return StateTop(line);
    case TState::Header:
        return StateHeader(line);
    case TState::Retr:
        return StateRetr(line);
    case TState::Message:
        return StateMessage(line);
    case TState::Dele:
        return StateDele(line);
    case TState::Quit:
        return StateQuit(line);
    case TState::QuitNothing:
        return StateQuitNothing(line);
    case TState::Skip:
        return StateSkip(line);
    case TState::Drain:
        return StateDrain(line);
    case TState::Rset:
        return StateRset(line);
    case TState::QuitAfterError:
        return StateQuitAfterError(line);
    case TState::Done:
        return;
    }
}

}  // namespace fervane::pop3
