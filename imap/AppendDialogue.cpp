// The dialogue: responses read and cut, then dispatched on the state to the
// step that awaits them; the login, the APPEND with its literal streamed from
// the stored file, CREATE after NO [TRYCREATE], and LOGOUT.
#include "imap/AppendSession.h"
#include "imap/ImapCommands.h"

#include "net/SaslAuth.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>

namespace fervane::imap {
namespace {

constexpr int kReceiveBlock = 4096;
constexpr std::size_t kFileBlock = 64 * 1024;
constexpr std::size_t kQueueBound = 256 * 1024;  // content queued at most, and one block more
constexpr std::uint64_t kLiteralMinusLimit = 4096;  // RFC 7888: LITERAL- covers up to 4096 octets

bool StartsWithWord(std::string_view text, std::string_view word)
{
    if (text.size() < word.size() || (text.size() > word.size() && text[word.size()] != ' '))
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    return true;
}

// The server's words after the tag, for the user.
std::string Said(const TResponse& r)
{
    std::string_view line = r.Line;
    if (r.Kind == TResponseKind::Tagged)
        line.remove_prefix(std::min(line.size(), r.Tag.size() + 1));
    return CleanLine(line);
}

}  // namespace

std::string AppendMail::TImpl::NextTag() { return TagOf(++TagCounter); }

bool AppendMail::TImpl::NonSynchronising(std::uint64_t size) const
{
    return Offers(Caps, "LITERAL+")
        || ((Offers(Caps, "LITERAL-") || Offers(Caps, "IMAP4REV2")) && size <= kLiteralMinusLimit);
}

bool AppendMail::TImpl::AwaitsReply() const
{
    switch (State) {
    case TState::Idle:
    case TState::Await_Token:
    case TState::Await_Tls:
    case TState::Ready:
    case TState::Send_Content: return false;
    default: return true;
    }
}

// --- Reading ---------------------------------------------------------------------

void AppendMail::TImpl::SocketRead()
{
    // Responses are handled in the order they came: a step started by one
    // of them reads no further itself.
    if (Reading)
        return;
    Reading = true;
    ReadResponses();
    Reading = false;
}

void AppendMail::TImpl::ReadResponses()
{
    char buffer[kReceiveBlock];
    while (State != TState::Idle && State != TState::Await_Tls) {
        const int n = M.ReceiveData(buffer, kReceiveBlock);
        if (CheckSocketError() || n <= 0)
            return;
        const auto responses = Reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        for (std::size_t i = 0; i < responses.size() && State != TState::Idle; ++i) {
            Handle(JudgeResponse(responses[i]));
            if (!BeginTls)
                continue;
            BeginTls = false;
            // Anything after the response and before the handshake could pose
            // as a response inside TLS: such a server is not trusted.
            if (i + 1 < responses.size() || Reader.Started()) {
                Fail(AppendError::Tls_Failed, "The IMAP server sent data after its reply to STARTTLS.");
                return;
            }
            State = TState::Await_Tls;
            M.StartTls({M.Server, M.Certificate_SHA256});
            CheckSocketError();
            return;
        }
        if (Reader.Overlong()) {
            // A response that never ends must not fill memory.
            const std::string start = CleanLine(Reader.Partial().substr(0, 200));
            M.Last_Reply = start;
            Fail(AppendError::Bad_Command, "The IMAP server sent a response longer than "
                                               + std::to_string(TResponseReader::kResponseLimit) + " bytes: " + start);
            return;
        }
        // Each byte restarts the idle countdown: a server that trickles
        // without an end is stopped here.
        const int seconds = M.TimeoutIdle;
        if (AwaitsReply() && seconds > 0 && std::chrono::steady_clock::now() - WaitStart > std::chrono::seconds(seconds)) {
            Fail(AppendError::Timed_Out, "The IMAP server did not complete its reply within "
                                             + std::to_string(seconds) + " seconds.");
            return;
        }
    }
}

void AppendMail::TImpl::Handle(const TResponse& r)
{
    Info("S: " + CleanLine(r.Line));
    switch (r.Kind) {
    case TResponseKind::Invalid:
        M.Last_Reply = CleanLine(r.Line);
        Fail(AppendError::Bad_Command, "The IMAP server sent what is no IMAP response: " + M.Last_Reply);
        return;
    case TResponseKind::Untagged: OnUntagged(r); return;
    case TResponseKind::Continuation: OnContinuation(r); return;
    case TResponseKind::Tagged: OnTagged(r); return;
    }
}

void AppendMail::TImpl::OnUntagged(const TResponse& r)
{
    if (r.Code == "ALERT")
        Info("IMAP server alert: " + CleanLine(r.Text));
    if (StartsWithWord(r.Data, "CAPABILITY")) {
        Caps = CapabilityWords(std::string_view(r.Data).substr(10));
        CapsFresh = true;
    } else if (r.Code == "CAPABILITY") {
        Caps = CapabilityWords(r.CodeArgs);
        CapsFresh = true;
    }
    if (r.Status == TStatus::Bye) {
        ByeText = Said(r);
        if (State == TState::Await_Greeting) {
            M.Last_Reply = ByeText;
            Fail(AppendError::Connection_Lost, "The IMAP server refused the connection: " + ByeText);
        }
        return;  // the close follows
    }
    if (State != TState::Await_Greeting)
        return;  // EXISTS, RECENT, FLAGS, OK [...]: nothing to act on
    if (r.Status == TStatus::PreAuth) {
        if (M.Security == settings::TTlsMode::StartTls) {
            // Already logged in, STARTTLS can no longer come: the mail
            // would go in the clear.
            M.Last_Reply = Said(r);
            Fail(AppendError::Tls_Failed, "The IMAP server greeted as logged in already (PREAUTH), so STARTTLS "
                                          "cannot follow; nothing was sent.");
            return;
        }
        LoggedIn = true;
    } else if (r.Status != TStatus::Ok) {
        M.Last_Reply = Said(r);
        Fail(AppendError::Bad_Command, "The IMAP server's greeting is no OK: " + M.Last_Reply);
        return;
    }
    Proceed();
}

void AppendMail::TImpl::OnContinuation(const TResponse&)
{
    switch (State) {
    case TState::Await_Append_Go:
        State = TState::Send_Content;
        FillContent();
        return;
    case TState::Await_Login_Go: {
        const std::string part = LoginParts.front();
        LoginParts.erase(LoginParts.begin());
        if (LoginParts.empty())
            State = TState::Await_Login;
        Send(part, "********");
        return;
    }
    case TState::Await_Login:
        if (!AuthPending.empty()) {
            Send(std::exchange(AuthPending, {}), "********");
        } else if (!Mechanism.empty()) {
            // A refused token: the challenge carries the reason; the answer
            // lets the server end the exchange with its refusal.
            Send(Mechanism == "OAUTHBEARER" ? "AQ==" : Mechanism == "XOAUTH2" ? "" : "*", "(end of the exchange)");
        }
        return;
    default: return;  // no literal or exchange is waiting: nothing to send
    }
}

void AppendMail::TImpl::OnTagged(const TResponse& r)
{
    if (r.Tag != Tag)
        return;  // no command of ours
    switch (State) {
    case TState::Await_Capability:
        if (r.Status != TStatus::Ok) {
            M.Last_Reply = Said(r);
            Fail(AppendError::Bad_Command, "The IMAP server refused CAPABILITY: " + M.Last_Reply);
            return;
        }
        Proceed();
        return;
    case TState::Await_StartTls:
        if (r.Status != TStatus::Ok) {
            M.Last_Reply = Said(r);
            Fail(AppendError::Tls_Failed, "The IMAP server refused STARTTLS: " + M.Last_Reply);
            return;
        }
        BeginTls = true;
        return;
    case TState::Await_Login_Go:
    case TState::Await_Login: OnLogin(r); return;
    case TState::Await_Append_Go:
    case TState::Send_Content:
    case TState::Await_Append: OnAppend(r); return;
    case TState::Await_Create: OnCreate(r); return;
    case TState::Await_Logout:
        Drop();
        PostDone();
        return;
    default: return;
    }
}

// The next step once the capabilities are known: TLS, the login, then the
// Append (or, for a check, LOGOUT).
void AppendMail::TImpl::Proceed()
{
    if (Caps.empty() && !CapsAsked) {
        CapsAsked = true;
        Tag = NextTag();
        State = TState::Await_Capability;
        Send(Tag + " CAPABILITY", Tag + " CAPABILITY");
        return;
    }
    if (M.Security == settings::TTlsMode::StartTls && !M.TlsEstablished()) {
        if (!Offers(Caps, "STARTTLS")) {
            Fail(AppendError::Tls_Failed, "The IMAP server does not offer STARTTLS; nothing was sent in the clear.");
            return;
        }
        Tag = NextTag();
        State = TState::Await_StartTls;
        Send(Tag + " STARTTLS", Tag + " STARTTLS");
        return;
    }
    if (!LoggedIn) {
        StartLogin();
        return;
    }
    if (CheckOnly) {
        M.Last_Text = "The IMAP server " + M.Server + " took the login.";
        Tag = NextTag();
        State = TState::Await_Logout;
        Send(Tag + " LOGOUT", Tag + " LOGOUT");
        return;
    }
    StartAppend();
}

// --- Login -----------------------------------------------------------------------------

void AppendMail::TImpl::StartLogin()
{
    Mechanism.clear();
    AuthPending.clear();
    LoginParts.clear();
    if (!Token.empty()) {
        if (!M.TlsEstablished()) {
            Fail(AppendError::Token_Failed, "An access token is sent over TLS only.");
            return;
        }
        if (Offers(Caps, "AUTH=XOAUTH2"))
            SendAuthenticate("XOAUTH2", net::SaslXOAuth2(M.User, Token));
        else if (Offers(Caps, "AUTH=OAUTHBEARER"))
            SendAuthenticate("OAUTHBEARER", net::SaslOAuthBearer(M.User, Token, M.Server, M.Mail_Port));
        else
            Fail(AppendError::Login_Rejected, "The IMAP server offers no OAuth2 login (AUTH=XOAUTH2 or AUTH=OAUTHBEARER).");
        return;
    }
    if (M.User.empty()) {
        Fail(AppendError::Login_Rejected, "No IMAP user is set.");
        return;
    }
    const bool plainText = FormOf(M.User) != TStringForm::Literal && FormOf(M.Password) != TStringForm::Literal;
    if (Offers(Caps, "LOGINDISABLED") || (!plainText && Offers(Caps, "AUTH=PLAIN"))) {
        if (Offers(Caps, "AUTH=PLAIN")) {
            SendAuthenticate("PLAIN", net::SaslPlain(M.User, M.Password));
            return;
        }
        Fail(AppendError::Login_Rejected, "The IMAP server refuses LOGIN here (LOGINDISABLED) and offers no "
                                          "AUTHENTICATE PLAIN; choose TLS or STARTTLS.");
        return;
    }
    // LOGIN: each string as an atom, a quoted string or (8-bit) a literal;
    // a synchronising literal splits the command at its "+".
    Tag = NextTag();
    std::string line = Tag + " LOGIN ";
    const std::string shown = line + AString(FormOf(M.User) == TStringForm::Literal ? "(user)" : M.User) + " "
        + net::SecretMask;
    auto add = [&](const std::string& text) {
        if (FormOf(text) != TStringForm::Literal) {
            line += AString(text);
            return;
        }
        const bool plus = NonSynchronising(text.size());
        line += "{" + std::to_string(text.size()) + (plus ? "+}" : "}");
        if (plus) {
            line += "\r\n" + text;
        } else {
            LoginParts.push_back(std::exchange(line, text));
        }
    };
    add(M.User);
    line += ' ';
    add(M.Password);
    LoginParts.push_back(line);
    const std::string first = LoginParts.front();
    LoginParts.erase(LoginParts.begin());
    State = LoginParts.empty() ? TState::Await_Login : TState::Await_Login_Go;
    Send(first, shown);
}

void AppendMail::TImpl::SendAuthenticate(const std::string& mechanism, const std::string& response)
{
    Mechanism = mechanism;
    Tag = NextTag();
    State = TState::Await_Login;
    const std::string command = Tag + " AUTHENTICATE " + mechanism;
    if (Offers(Caps, "SASL-IR")) {
        Send(command + " " + response, command + " " + net::SecretMask);
        return;
    }
    AuthPending = response;
    Send(command, command);
}

void AppendMail::TImpl::OnLogin(const TResponse& r)
{
    M.Last_Reply = Said(r);
    if (r.Status != TStatus::Ok) {
        Fail(AppendError::Login_Rejected, "The IMAP server refused the login: " + M.Last_Reply);
        return;
    }
    LoggedIn = true;
    AuthPending.clear();
    if (r.Code == "CAPABILITY") {
        Caps = CapabilityWords(r.CodeArgs);
    } else if (!CapsFresh) {
        // The words may change with the login: ask again.
        Caps.clear();
        CapsAsked = false;
    }
    Proceed();
}

// --- APPEND ------------------------------------------------------------------------------

void AppendMail::TImpl::StartAppend()
{
    Offset = 0;
    Early.reset();
    Tag = NextTag();
    const bool plus = NonSynchronising(Size);
    std::string line = Tag + " APPEND " + FolderWire + " ()";
    if (!Date.empty())
        line += " \"" + Date + "\"";
    line += " {" + std::to_string(Size) + (plus ? "+}" : "}");
    State = plus ? TState::Send_Content : TState::Await_Append_Go;
    // With a non-synchronising literal the command and the content leave
    // together: a small message is one write.
    Send(line, line, !plus);
    if (plus && State == TState::Send_Content)
        FillContent();
}

// The literal: the stored bytes as the socket takes them, at most
// kQueueBound queued; the rest follows the writable notice. The last read
// asks for one byte more than the size taken at the start: a file that grew
// meanwhile shows there, one that shrank by ending early.
void AppendMail::TImpl::FillContent()
{
    char block[kFileBlock + 1];
    while (State == TState::Send_Content && M.PendingData() < kQueueBound && Offset < Size) {
        const std::uint64_t rest = Size - Offset;
        const std::size_t want = rest > kFileBlock ? kFileBlock : static_cast<std::size_t>(rest) + 1;
        const ssize_t n = ::pread(Fd, block, want, static_cast<off_t>(Offset));
        if (n <= 0 || static_cast<std::uint64_t>(n) > rest) {
            // The literal's size was announced: another cannot end the
            // command, so the connection goes.
            Fail(AppendError::File_Error, "The message file \"" + FileName + "\" changed its size while it was sent.");
            return;
        }
        Offset += static_cast<std::uint64_t>(n);
        M.QueueData(std::string_view(block, static_cast<std::size_t>(n)));
        if (M.PendingData() >= kQueueBound) {
            M.FlushData();
            if (CheckSocketError())
                return;
        }
    }
    if (State != TState::Send_Content || Offset < Size)
        return;
    State = TState::Await_Append;
    Info("C: (" + std::to_string(Size) + " octets of the message)");
    WaitStart = std::chrono::steady_clock::now();
    M.QueueData("\r\n");
    M.FlushData();
    if (CheckSocketError())
        return;
    if (Early) {
        const TResponse early = std::move(*Early);
        Early.reset();
        OnAppend(early);
        return;
    }
    if (!Reading)
        SocketRead();  // a reply that came meanwhile
}

void AppendMail::TImpl::OnAppend(const TResponse& r)
{
    if (State == TState::Send_Content) {
        if (r.Status == TStatus::Ok) {
            // Taken before it was all there: whatever it stored is not the message.
            M.Last_Reply = Said(r);
            Fail(AppendError::Bad_Command, "The IMAP server answered before the message was sent whole: "
                                               + M.Last_Reply);
            return;
        }
        // A refusal before the literal's end (a server may answer at once
        // and skip the announced octets): the literal still goes whole, so
        // that the server reads the next command where it begins.
        Early = r;
        return;
    }
    const TKeep keep = TKeep::Keep;  // the literal went whole: the connection is sound
    M.Last_Reply = Said(r);
    if (r.Status == TStatus::Ok) {
        M.Appended = true;
        if (r.Code == "APPENDUID")
            M.Append_Uid = CleanLine(r.CodeArgs);
        Succeed("Appended to folder " + M.Folder + (M.Append_Uid.empty() ? "" : " (UID " + M.Append_Uid + ")") + ".");
        return;
    }
    if (r.Status == TStatus::No && r.Code == "TRYCREATE") {
        if (CreateTried) {
            Fail(AppendError::Folder_Failed, "The IMAP server has no folder " + M.Folder
                                                 + " even after it was created: " + M.Last_Reply, keep);
            return;
        }
        CreateTried = true;
        Tag = NextTag();
        State = TState::Await_Create;
        Send(Tag + " CREATE " + FolderWire, Tag + " CREATE " + FolderWire);
        return;
    }
    if (r.Status == TStatus::No && (r.Code == "OVERQUOTA" || r.Code == "LIMIT"))
        Fail(AppendError::Over_Quota, "The IMAP server refused the message: " + M.Last_Reply, keep);
    else if (r.Status == TStatus::No)
        Fail(AppendError::Refused, "The IMAP server refused the message: " + M.Last_Reply, keep);
    else
        Fail(AppendError::Bad_Command, "The IMAP server did not take the APPEND command: " + M.Last_Reply, keep);
}

void AppendMail::TImpl::OnCreate(const TResponse& r)
{
    if (r.Status == TStatus::Ok || r.Code == "ALREADYEXISTS") {
        Info("Created folder " + M.Folder);
        StartAppend();
        return;
    }
    M.Last_Reply = Said(r);
    Fail(AppendError::Folder_Failed, "The IMAP server could not create the folder " + M.Folder + ": " + M.Last_Reply,
         TKeep::Keep);
}

}  // namespace fervane::imap
