// The session around the dialogue: the checks before anything is sent, the
// token, the connect, TLS, the socket's notices, and how an Append ends.
#include "imap/AppendMail.h"

#include "imap/AppendSession.h"
#include "imap/ImapCommands.h"

#include "net/SocketErrors.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fervane::imap {
namespace {

// The names the socket error table speaks in, sorted into AppendError below.
enum class TSocketCode {
    Winsock_Not_Initialized, Network_Down, Invalid_Address, Internal_Error, General_Winsock_Error,
    Connection_Aborted, Connection_Reset, Timed_Out, Out_Of_Sockets, Network_Unreachable,
    Address_Not_Available, Connection_Refused, Resolution_Error, Host_Unreachable, Unknown_Error,
};

// A reset or abort reads differently by moment: before the connect succeeded it is Connect_Failed,
// after it Connection_Lost. The codes named in the switch give the same error at either time.
AppendError ErrorOf(TSocketCode code, bool connected)
{
    switch (code) {
    case TSocketCode::Resolution_Error: return AppendError::Resolution_Error;
    case TSocketCode::Timed_Out: return AppendError::Timed_Out;
    case TSocketCode::Connection_Refused:
    case TSocketCode::Host_Unreachable:
    case TSocketCode::Network_Unreachable:
    case TSocketCode::Network_Down: return AppendError::Connect_Failed;
    default: return connected ? AppendError::Connection_Lost : AppendError::Connect_Failed;
    }
}

}  // namespace

// Errors not listed give false, a newly added one too. Connection_Lost is among them, so a single
// broken connection does not end the phase.
bool EndsThePhase(AppendError error)
{
    switch (error) {
    case AppendError::Resolution_Error:
    case AppendError::Connect_Failed:
    case AppendError::Timed_Out:
    case AppendError::Tls_Failed:
    case AppendError::Login_Rejected:
    case AppendError::Token_Failed:
    case AppendError::Over_Quota: return true;
    default: return false;
    }
}

// --- Surface -------------------------------------------------------------------

AppendMail::AppendMail() : FImpl(std::make_unique<TImpl>(*this))
{
    // PostDone posts WM_DONE and it comes back here from the event loop, so OnDone does not run
    // inside Append, Check or a socket handler.
    OnWindowMessage = [this](net::TMessage& message) {
        if (message.Msg == net::WM_DONE)
            FImpl->DoneNotice();
    };
}

AppendMail::~AppendMail()
{
    // FImpl is destroyed after this body but before the base class. The message handler must be
    // gone and the socket closed while the TImpl they point into still exists.
    OnWindowMessage = nullptr;
    CloseSocket();
}

void AppendMail::Append(const std::string& file, const std::string& internalDate)
{
    // A call while busy is ignored and brings no OnDone of its own. Busy lasts until DoneNotice
    // has run, not just until the outcome is known.
    if (FImpl->Busy)
        return;
    FImpl->FileName = file;
    FImpl->Date = internalDate;
    FImpl->Start(false);
}

void AppendMail::Check()
{
    if (FImpl->Busy)
        return;
    // Validate looks at Date even for a check, so a date left from an earlier Append must not
    // stay.
    FImpl->FileName.clear();
    FImpl->Date.clear();
    FImpl->Start(true);
}

void AppendMail::Logout() { FImpl->Logout(); }
void AppendMail::Abort() { FImpl->Abort(); }
bool AppendMail::Busy() const { return FImpl->Busy; }
const std::vector<std::string>& AppendMail::Capabilities() const { return FImpl->Caps; }
void AppendMail::HostResolved() { FImpl->HostResolved(); }

// --- Start -----------------------------------------------------------------------

AppendMail::TImpl::~TImpl() { CloseFile(); }

void AppendMail::TImpl::Start(bool check)
{
    // Busy has to be set before Validate: Fail reports an outcome only while busy and would
    // otherwise just drop the connection.
    Busy = true;
    DonePosted = false;
    Quiet = false;
    CheckOnly = check;
    CreateTried = false;
    M.Appended = false;
    M.Last_Error = AppendError::No_Error;
    M.Last_Reply.clear();
    M.Last_Text.clear();
    M.Append_Uid.clear();
    M.Certificate_Fingerprint.clear();
    if (!Validate())
        return;
    // Only a logged-in connection that is still open is used again. In any other state the remains
    // are dropped and the session starts from the connect.
    if (State == TState::Ready && M.IsConnected && M.SocketHandle != net::INVALID_SOCKET) {
        Proceed();
        return;
    }
    Drop();
    OpenConnection();
}

// What goes into a command line is checked before anything is sent: a line
// break or NUL would end the command and start one of the text's own.
bool AppendMail::TImpl::Validate()
{
    if (HasLineBreakOrNul(M.User) || HasLineBreakOrNul(M.Password)) {
        Fail(AppendError::Login_Rejected, "The IMAP user or password holds a line break or NUL; nothing was sent.");
        return false;
    }
    const auto folder = FolderName(M.Folder);
    // FolderName turns an empty name into an empty string, not into a failure, so emptiness is
    // tested separately.
    if (M.Folder.empty() || !folder) {
        Fail(AppendError::Bad_Command, "The IMAP folder name is empty, is not UTF-8 or holds a control character "
                                       "(line break, NUL); nothing was sent.");
        return false;
    }
    FolderWire = AString(*folder);
    // The length 5 keeps the NUL in the set; without it the view would end before that character.
    if (Date.find_first_of(std::string_view("\"\\\r\n\0", 5)) != std::string::npos) {
        Fail(AppendError::Bad_Command, "The internal date holds a quote, backslash, line break or NUL.");
        return false;
    }
    if (CheckOnly)
        return true;
    // A descriptor still open would be lost when Fd is overwritten.
    CloseFile();
    // The size is taken from the opened descriptor, not from the path, so it belongs to the very
    // file that will be read even if the name is given to another one meanwhile.
    Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (Fd < 0 || ::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why = std::strerror(errno);
        CloseFile();
        Fail(AppendError::File_Error, "Cannot open message file \"" + FileName + "\": " + why);
        return false;
    }
    Size = static_cast<std::uint64_t>(st.st_size);
    Offset = 0;
    return true;
}

void AppendMail::TImpl::OpenConnection()
{
    M.SetWinsockStarted(true);
    if (!M.GetWinsockStarted()) {
        Fail(AppendError::Connect_Failed, "The socket interface could not be started.");
        return;
    }
    // A token is fetched anew for each new connection; one from an earlier connection is not used
    // again.
    Token.clear();
    if (!M.Token_Command.empty()) {
        if (M.Security == settings::TTlsMode::None) {
            Fail(AppendError::Token_Failed, "An access token is sent over TLS only: choose STARTTLS or TLS.");
            return;
        }
        State = TState::Await_Token;
        TokenCommand.Start(M.Token_Command, M.TokenTimeoutMs, [this](const net::TTokenResult& token) {
            if (!token.Ok) {
                Fail(AppendError::Token_Failed, "The token command gave no access token: " + token.Error);
                return;
            }
            Token = token.Token;
            Connect();
        });
        return;
    }
    Connect();
}

void AppendMail::TImpl::Connect()
{
    M.SetMail_Server(M.Server);
    M.Mail_Port = M.Port != 0 ? M.Port : (M.Security == settings::TTlsMode::Implicit ? 993 : 143);
    // Zero or a negative time-out becomes 60 seconds, and the same value bounds all three waits.
    const int seconds = M.TimeoutSeconds > 0 ? M.TimeoutSeconds : 60;
    M.TimeoutConnect = seconds;
    M.TimeoutArp = seconds;
    M.TimeoutIdle = seconds;
    M.OnSocketConnect = [this](net::TStarSocket&) { SocketConnect(); };
    M.OnTlsDone = [this](net::TStarSocket&) { TlsDone(); };
    M.OnSocketRead = [this](net::TStarSocket&) { SocketRead(); };
    M.OnSocketClose = [this](net::TStarSocket&) { SocketClose(); };
    M.OnSocketTimeout = [this](net::TStarSocket&) { SocketTimeout(); };
    // Room in the socket matters only while the literal goes out; in every other state this notice
    // is ignored.
    M.OnSocketWrite = [this](net::TStarSocket&) {
        if (State == TState::Send_Content)
            FillContent();
    };
    State = TState::Await_Greeting;
    M.CreateSocket();
    if (CheckSocketError())
        return;
    // Without a known address the connect waits for the lookup, and HostResolved carries on from
    // there. The check below covers errors from either way.
    if (!M.ConnectKnownAddress()) {
        Info("Resolving " + M.ServerName);
        M.ResolveHost(M.ServerName);
    }
    CheckSocketError();
}

void AppendMail::TImpl::HostResolved()
{
    // The lookup may answer after an Abort; a session that has ended must not connect.
    if (Ended() || CheckSocketError())
        return;
    M.TakeResolvedAddress();
    Info("Connecting to " + M.ServerIP);
    M.ConnectSocket();
    CheckSocketError();
}

// --- Socket notices ------------------------------------------------------------------

void AppendMail::TImpl::SocketConnect()
{
    if (Ended() || CheckSocketError())
        return;
    // From here on ErrorOf counts a reset as a lost connection, during the TLS handshake too.
    Connected = true;
    Info("Connected to " + M.ServerIP);
    State = TState::Await_Greeting;
    // Replies, capabilities, login and tags belong to one connection, so nothing of the one before
    // may carry over.
    Reader.Clear();
    Caps.clear();
    CapsAsked = false;
    LoggedIn = false;
    BeginTls = false;
    ByeText.clear();
    TagCounter = 0;
    WaitStart = std::chrono::steady_clock::now();
    if (M.Security != settings::TTlsMode::Implicit)
        return;
    // With implicit TLS the handshake comes first, and TlsDone sets the state back to
    // Await_Greeting.
    State = TState::Await_Tls;
    M.StartTls({M.Server, M.Certificate_SHA256});
    CheckSocketError();
}

void AppendMail::TImpl::TlsDone()
{
    if (Ended() || CheckSocketError())
        return;
    // Bytes that arrived before TLS must not be taken for replies that came under it.
    Reader.Clear();
    WaitStart = std::chrono::steady_clock::now();
    if (M.Security == settings::TTlsMode::Implicit) {
        State = TState::Await_Greeting;  // the greeting comes inside TLS
        return;
    }
    // What the server said before TLS is forgotten: ask again.
    Caps.clear();
    CapsAsked = false;
    Proceed();
}

void AppendMail::TImpl::SocketClose()
{
    if (CheckSocketError())
        return;
    // Drop sets the state to Idle, so the step that was interrupted is remembered first. Fail
    // could no longer recognise Await_Logout by itself.
    const TState was = State;
    Drop();
    if (Ended())
        return;
    if (was == TState::Await_Logout) {
        PostDone();
        return;
    }
    std::string text = was == TState::Send_Content ? "The IMAP server closed the connection while the message was sent"
                                                    : "The IMAP server closed the connection";
    // Drop leaves ByeText alone, so the server's parting words can still go into the outcome.
    if (!ByeText.empty()) {
        M.Last_Reply = ByeText;
        text += ": " + ByeText;
    }
    Fail(AppendError::Connection_Lost, text + ".");
}

void AppendMail::TImpl::SocketTimeout()
{
    const TState was = State;
    Drop();
    if (Ended())
        return;
    if (was == TState::Await_Logout) {
        PostDone();  // the outcome stands; an unanswered LOGOUT changes nothing
        return;
    }
    // TimeoutConnect holds the value in force: with TimeoutSeconds 0 the text says 60.
    Fail(AppendError::Timed_Out, "The IMAP server did not answer within " + std::to_string(M.TimeoutConnect)
                                     + " seconds.");
}

// True means an error was found and dealt with, and the caller must stop: the connection is gone
// and the outcome, if one was still due, is set.
bool AppendMail::TImpl::CheckSocketError()
{
    if (M.LastSocketError == 0)
        return false;
    // With the outcome settled, or between Appends, an error only closes the connection.
    if (Ended()) {
        Drop();
        return true;
    }
    // A TLS error comes before the general socket code because its text names the cause. The
    // fingerprint is handed out only when the certificate itself was refused.
    if (!M.TlsError().empty()) {
        if (M.TlsPeer().CertificateRefused)
            M.Certificate_Fingerprint = M.TlsPeer().Fingerprint;
        Fail(AppendError::Tls_Failed, "TLS with the IMAP server failed: " + M.TlsError());
        return true;
    }
    const auto mapped = net::ClassifySocketError<TSocketCode>(M.LastSocketError);
    Fail(ErrorOf(mapped.Code, Connected), std::string("IMAP server ") + M.Server + ": " + mapped.Text);
    return true;
}

// --- The end of an Append ----------------------------------------------------------

void AppendMail::TImpl::Fail(AppendError error, const std::string& text, TKeep keep)
{
    // The first outcome stands; a later error before the notice arrives cannot replace it.
    if (DonePosted)
        return;
    if (!Busy) {
        // Between Appends (a kept connection that went wrong): the last
        // outcome stands; the next Append connects anew.
        Drop();
        return;
    }
    if (State == TState::Await_Logout) {
        // The outcome is known already; the end of LOGOUT changes nothing.
        Drop();
        PostDone();
        return;
    }
    M.Appended = false;
    M.Last_Error = error;
    M.Last_Text = text;
    Info(text);
    CloseFile();
    // Keeping needs a live connection: after a Drop the state is Idle, and Ready would then
    // promise a connection that is not there.
    if (keep == TKeep::Keep && M.IsConnected && State != TState::Idle) {
        State = TState::Ready;
        M.StartTimeout(0);
    } else {
        Drop();
    }
    PostDone();
}

// Appended is not touched here. Start left it false, so a caller that has stored a message must
// set it itself.
void AppendMail::TImpl::Succeed(const std::string& text)
{
    M.Last_Error = AppendError::No_Error;
    M.Last_Text = text;
    Info(text);
    CloseFile();
    State = TState::Ready;
    M.StartTimeout(0);  // a kept connection waits without a countdown
    PostDone();
}

// The connection goes, with everything that belonged to it.
void AppendMail::TImpl::Drop()
{
    // Caps and ByeText stay until the next SocketConnect, so Capabilities() still answers after
    // the close. The message file is not closed here either; that is CloseFile's part.
    TokenCommand.Cancel();
    M.CloseSocket();
    State = TState::Idle;
    Connected = false;
    Reader.Clear();
    LoggedIn = false;
    BeginTls = false;
    LoginParts.clear();
    AuthPending.clear();
    Early.reset();
}

void AppendMail::TImpl::PostDone()
{
    // Several paths may end the same session, yet only one notice is posted for it.
    if (!Busy || DonePosted)
        return;
    DonePosted = true;
    M.PostMessage(net::WM_DONE);
}

void AppendMail::TImpl::DoneNotice()
{
    if (!DonePosted)
        return;
    DonePosted = false;
    // Busy is cleared before OnDone, so the handler can start the next Append at once.
    Busy = false;
    if (std::exchange(Quiet, false))
        return;
    if (M.OnDone)
        M.OnDone(M);
}

void AppendMail::TImpl::Info(const std::string& text)
{
    // Logout() sets Quiet, which silences its progress lines as well as OnDone.
    if (!Quiet && M.OnInfo)
        M.OnInfo(M, text);
}

void AppendMail::TImpl::Send(const std::string& line, const std::string& shown, bool flush)
{
    // Only `shown` reaches the log, so a line with a secret needs a separate text for it.
    Info("C: " + shown);
    CapsFresh = false;
    WaitStart = std::chrono::steady_clock::now();
    M.QueueData(line);
    M.QueueData("\r\n");
    if (!flush)
        return;
    // Writing can fail and end the session inside this call, so State and Tag must be set before
    // Send, as Logout does.
    M.FlushData();
    CheckSocketError();
}

void AppendMail::TImpl::Logout()
{
    if (Busy || State != TState::Ready || !M.IsConnected)
        return;
    Busy = true;
    DonePosted = false;
    Quiet = true;
    Tag = NextTag();
    // Set before sending: if the write fails, Fail sees Await_Logout and finishes without changing
    // the last outcome.
    State = TState::Await_Logout;
    Send(Tag + " LOGOUT", Tag + " LOGOUT");
}

void AppendMail::TImpl::Abort()
{
    if (!Busy) {
        Drop();
        return;
    }
    // The outcome is written directly because Fail would keep the old one during a LOGOUT.
    // PostDone adds no second notice if one is under way.
    M.Last_Error = AppendError::Cancelled;
    M.Last_Text = "Cancelled.";
    M.Appended = false;
    CloseFile();
    Drop();
    PostDone();
}

void AppendMail::TImpl::CloseFile()
{
    // May be called repeatedly: Fd is -1 when no file is open.
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

}  // namespace fervane::imap
