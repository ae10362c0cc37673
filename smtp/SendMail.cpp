#include "smtp/SendMail.h"

#include "smtp/MessageComposer.h"
#include "smtp/MessageHeaders.h"

#include "net/SaslAuth.h"
#include "net/SocketFunctions.h"
#include "net/TokenCommand.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace fervane::smtp {
namespace {

// RFC 5321 4.5.3.1: a path is at most 256 octets with its angle brackets, a
// command line at most 512 with its CR LF. Commands are sent whole or not at
// all: a cut one would name another address.
constexpr std::size_t kCommandLineLimit = 512;
constexpr std::size_t kWriteChunk = 64 * 1024;      // content gathered per write
constexpr std::size_t kQueueHighWater = 256 * 1024;  // wait for the peer above this
constexpr int kReceiveBlock = 2048;
constexpr std::size_t kReplyLineLimit = 4096;  // no reply line is longer (RFC 5321: 512)
constexpr std::size_t kReplyLinesLimit = 1000;       // lines of one reply
constexpr std::size_t kReplyBytesLimit = 256 * 1024;  // bytes of one reply

bool HasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whether an EHLO reply offers the extension: a line after the first (which
// names the server) whose keyword it is, in any letter case.
bool OffersExtension(const std::vector<std::string>& capabilities, std::string_view keyword)
{
    for (std::size_t i = 1; i < capabilities.size(); ++i) {
        const std::string_view line = capabilities[i];
        const std::string_view word = line.substr(0, line.find(' '));
        if (word.size() == keyword.size()
            && std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
               }))
            return true;
    }
    return false;
}

bool HasEightBit(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether the file holds a byte with the high bit set; read in blocks.
bool FileHasEightBit(const std::string& path)
{
    BlockFile file;
    if (!file.open(path))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const long long n = file.read(buffer, sizeof buffer);
        if (n <= 0)
            return false;
        if (HasEightBit(std::string_view(buffer, static_cast<std::size_t>(n))))
            return true;
    }
}

// The host's fully qualified name when it will do as a greeting name
// (message identifiers take the same, looked up once); else empty.
std::string GreetingHostName()
{
    const std::string name = QualifiedHostName();
    return GreetingNameFits(name) && name.find_first_of("[]:") == std::string::npos ? name : std::string();
}

// The local end of the connection as an address literal (RFC 5321 4.1.3).
std::string LocalAddressLiteral(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = {};
    if (socket >= 0 && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr)
                return "[" + std::string(text) + "]";
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
                if (::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text) != nullptr)
                    return "[" + std::string(text) + "]";
            } else if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) {
                return "[IPv6:" + std::string(text) + "]";
            }
        }
    }
    return "[127.0.0.1]";
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The composer's view of the component: content goes through the DATA writer
// into large writes, notices and errors through the component's events.
class SendMail::TContentWriter final : public ContentSink {
public:
    explicit TContentWriter(SendMail& owner) : owner_(owner) {}
    bool aborted() const override { return owner_.Stopped(); }
    void sendContent(std::string_view content) override { owner_.SendContent(content); }
    void notice(SendMailInfo info, const std::string& addinfo) override { owner_.Info(info, addinfo); }
    void failContent(SendMailError error, const std::string& text) override
    {
        if (owner_.Stopped())
            return;
        owner_.Last_Error = error;
        owner_.Error(error, text);
        owner_.AbortSession();
    }
    bool feedData(std::string& data) override
    {
        if (!owner_.OnFeedData)
            return false;
        owner_.OnFeedData(owner_, data);
        return true;
    }

private:
    SendMail& owner_;
};

SendMail::SendMail()
{
    Mail_Port = 25;
    OnWindowMessage = [this](net::TMessage& message) {
        if (message.Msg == net::WM_DONE)
            DoneNotice();
    };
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
    TO_Address.clear();
    TO_Name.clear();
    ListTo.clear();
    Listcc.clear();
    ListBcc.clear();
    FAborted = true;
    FDirectFile.close();
    FOut.clear();
    FWriter.reset();
    CloseSocket();
    SetState(TSmtpState::Idle);
    PostDone();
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
        Last_Error = SendMailError::TLS_Failed;
        Error(SendMailError::TLS_Failed, TlsError());
        AbortSession();
        return true;
    }
    const auto mapped = MapSocketError(LastSocketError);
    Last_Error = mapped.error;
    Error(mapped.error, mapped.text);
    AbortSession();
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
    FReplyLines.clear();
    FReplyBytes = 0;
    FRefusedForGood = 0;
    FRefusedForNow = 0;
    Refused_For_Now.clear();
    Refused_For_Good.clear();
    FNextRecipient = 0;
    FPipelined = false;
    FOut.clear();
    FWriter.reset();
    FDirectFile.close();
    OnSocketTimeout = [this](net::TStarSocket&) { SocketTimeout(); };

    if (!FixRecipients()) {
        Error(SendMailError::Destination_Error, "Mail Destination Error");
        AbortSession();
        return;
    }
    // Addresses go into command lines: a line break or NUL in one would let
    // it add commands of its own.
    auto unsafe = [](const std::string& a) { return HasLineBreakOrNul(a); };
    const std::string& reversePath = Envelope_Sender.empty() ? FROM_Address : Envelope_Sender;
    if (unsafe(reversePath) || std::any_of(FEnvelope.begin(), FEnvelope.end(), unsafe)) {
        Last_Error = SendMailError::Internal_Error;
        Error(SendMailError::Internal_Error, "Address holds a line break or NUL; nothing was sent");
        AbortSession();
        return;
    }
    // Sent cut, the command would name another address. The message stays
    // waiting (a sender address can be replaced by the envelope sender).
    auto tooLong = [](const std::string& a) { return a.size() > kAddressLimit; };
    if (tooLong(reversePath) || std::any_of(FEnvelope.begin(), FEnvelope.end(), tooLong)) {
        const std::string address = tooLong(reversePath)
            ? reversePath : *std::find_if(FEnvelope.begin(), FEnvelope.end(), tooLong);
        Last_Error = SendMailError::Internal_Error;
        Error(SendMailError::Internal_Error, "Address " + address.substr(0, 64) + "... is longer than "
                                                 + std::to_string(kAddressLimit) + " octets; nothing was sent");
        AbortSession();
        return;
    }
    if (!DirectMessage.empty() && !FDirectFile.open(DirectMessage)) {
        Last_Error = SendMailError::Internal_Error;
        Error(SendMailError::Internal_Error, "Cannot open message file \"" + DirectMessage + "\"");
        AbortSession();
        return;
    }

    if (HasLineBreakOrNul(SMTP_User) || HasLineBreakOrNul(SMTP_Password)) {
        Last_Error = SendMailError::Internal_Error;
        Error(SendMailError::Internal_Error, "SMTP user or password holds a line break or NUL; nothing was sent");
        AbortSession();
        return;
    }

    if (IsConnected && SocketHandle != net::INVALID_SOCKET) {
        // A kept connection: straight to MAIL FROM, as if HELO had just been
        // answered.
        SetState(TSmtpState::Await_Helo);
        FSplitter.clear();
        FInReply = true;
        Info(SendMailInfo::Reply_Received, " ");
        if (!Stopped())
            OnHelo();
        FInReply = false;
        return;
    }

    SetWinsockStarted(true);
    if (!WinsockStarted()) {
        Last_Error = SendMailError::Winsock_Not_Initialized;
        Error(SendMailError::Winsock_Not_Initialized, "Winsock not initiliazed");
        AbortSession();
        return;
    }
    FToken.clear();
    if (!Token_Command.empty()) {
        if (Security == net::TTlsMode::None) {
            Last_Error = SendMailError::Token_Failed;
            Error(SendMailError::Token_Failed, "an access token is sent over TLS only: choose STARTTLS or TLS");
            AbortSession();
            return;
        }
        const net::TTokenResult token = net::RunTokenCommand(Token_Command, TokenTimeoutMs);
        if (Stopped())
            return;
        if (!token.Ok) {
            Last_Error = SendMailError::Token_Failed;
            Error(SendMailError::Token_Failed, token.Error);
            AbortSession();
            return;
        }
        FToken = token.Token;
    }
    OnSocketConnect = [this](net::TStarSocket&) { SocketConnect(); };
    OnTlsDone = [this](net::TStarSocket&) { TlsDone(); };
    OnSocketRead = [this](net::TStarSocket&) { SocketRead(); };
    OnSocketClose = [this](net::TStarSocket&) { SocketClose(); };
    CreateSocket();
    if (CheckSocketError())
        return;
    if (!ServerIP.empty()) {
        SetServerAddress(ServerIP);
        SetServerPort(Mail_Port);
        ConnectSocket();
        CheckSocketError();
    } else {
        Info(SendMailInfo::Resolving, ServerName);
        ResolveHost(ServerName);
        CheckSocketError();
    }
}

// --- Socket notices ----------------------------------------------------------

void SendMail::HostResolved()
{
    if (CheckSocketError())
        return;
    UseResolvedAddress();
    SetServerPort(Mail_Port);
    ServerIP = AddressText();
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
    FSplitter.clear();
    FReplyLines.clear();
    FReplyBytes = 0;
    FReplyWaitStart = std::chrono::steady_clock::now();
    Message_Accepted = false;
    FLoggedIn = false;
    FBeginTls = false;
    FOffersPipelining = false;
    if (Stopped() || Security != net::TTlsMode::Implicit)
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
    FSplitter.clear();
    FReplyWaitStart = std::chrono::steady_clock::now();
    if (Security == net::TTlsMode::Implicit) {
        SetState(TSmtpState::Await_Greeting);  // the greeting comes inside TLS
        return;
    }
    // What the server said before TLS is forgotten: greet and ask again.
    OnGreeting();
}

void SendMail::SocketRead()
{
    if (FInReply || Stopped())
        return;
    char buffer[kReceiveBlock];
    while (!Stopped()) {
        const int n = ReceiveData(buffer, kReceiveBlock);
        if (CheckSocketError() || n <= 0)
            return;
        const std::vector<std::string> lines = FSplitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            FInReply = true;
            HandleReply(lines[i]);
            FInReply = false;
            if (Stopped())
                return;
            if (FBeginTls) {
                FBeginTls = false;
                // Anything after the reply and before the handshake could
                // pose as a reply inside TLS: such a server is not trusted.
                if (i + 1 < lines.size() || !FSplitter.partial().empty()) {
                    Last_Error = SendMailError::TLS_Failed;
                    Error(SendMailError::TLS_Failed, "the server sent data after its reply to STARTTLS");
                    AbortSession();
                    return;
                }
                SetState(TSmtpState::Await_Tls);
                StartTls({Mail_Server(), Certificate_SHA256});
                CheckSocketError();
                return;
            }
        }
        if (FSplitter.partial().size() > kReplyLineLimit) {
            // A "line" that never ends is no reply; it must not fill memory.
            if (FState == TSmtpState::Await_Quit) {
                EndQuietly();
                return;
            }
            Last_Reply = CleanReplyLine(FSplitter.partial().substr(0, 512));
            Last_Error = SendMailError::Timed_Out;
            Error(SendMailError::Timed_Out,
                  "the reply line did not end within " + std::to_string(kReplyLineLimit) + " bytes: " + Last_Reply);
            AbortSession();
            return;
        }
        if (ReplyOverdue())
            return;
    }
}

// Every byte restarts the idle countdown, so a server that trickles a reply
// without end is stopped here: a reply must be complete within the time-out
// from the moment it is awaited.
bool SendMail::ReplyOverdue()
{
    if (Stopped() || (FReplyLines.empty() && FSplitter.partial().empty()))
        return false;
    switch (FState) {
    case TSmtpState::Idle:
    case TSmtpState::Await_Tls:
    case TSmtpState::Kept_Open:
    case TSmtpState::Quit_Answered: return false;
    default: break;
    }
    const int seconds = ReplySeconds();
    if (seconds <= 0 || std::chrono::steady_clock::now() - FReplyWaitStart < std::chrono::seconds(seconds))
        return false;
    if (FState == TSmtpState::Await_Quit) {
        EndQuietly();
        return true;
    }
    Last_Reply = JoinReplyLines(FReplyLines);
    Last_Error = SendMailError::Timed_Out;
    Error(SendMailError::Timed_Out, "the reply did not end within " + std::to_string(seconds) + " seconds");
    AbortSession();
    return true;
}

int SendMail::ReplySeconds() const
{
    return TimeoutIdle < 0 ? TimeoutConnect : TimeoutIdle;
}

void SendMail::SocketClose()
{
    if (Stopped())
        return;
    if (CheckSocketError())
        return;
    FConnectionLost = true;
    FDirectFile.close();
    const bool quitting = FState == TSmtpState::Await_Quit;
    SetState(TSmtpState::Idle);
    Info(SendMailInfo::Disconnected, {});
    if (FBusy && !Message_Accepted && !quitting) {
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
        SetState(TSmtpState::Idle);
        return;
    }
    if (FState == TSmtpState::Await_Quit) {
        // The outcome is known already; an unanswered QUIT changes nothing.
        EndQuietly();
        return;
    }
    Last_Error = SendMailError::Timed_Out;
    Error(SendMailError::Timed_Out, "Connection timed out");
    AbortSession();
}

// --- The dialogue ------------------------------------------------------------
//
//   Await_Greeting -HELO-> Await_Helo -MAIL-> Await_Mail_From -RCPT-> Await_Rcpt
//   Await_Rcpt -RCPT (more recipients)-> Await_Rcpt
//   Await_Rcpt -DATA-> Await_Data -content, "."-> Await_Data_End
//   Await_Data_End -(kept)-> Kept_Open -(next send)-> Await_Helo
//   Await_Data_End -QUIT-> Await_Quit -> Quit_Answered (closed by us)
// With PIPELINING, Await_Helo sends MAIL, every RCPT and DATA at once; the
// states then only follow the replies. DATA taken with no recipient left:
//   Await_Data -"."-> Await_Empty_End -> the send ends, refused
// Command by command, every recipient refused:
//   Await_Rcpt -RSET-> Await_Rset -> the send ends, refused
// A refusal ends the send (AbortSession -> Idle), except for a recipient.

void SendMail::SetState(TSmtpState state)
{
    if (FDataEndWait && state != TSmtpState::Await_Data_End) {
        FDataEndWait = false;
        TimeoutIdle = FSavedTimeoutIdle;
    }
    FState = state;
}

// The server may take long to answer the end of data (RFC 5321 gives it ten
// minutes); while it does, the idle countdown runs at least that long.
void SendMail::BeginDataEndWait()
{
    const int user = ReplySeconds();
    if (user <= 0 || DataEndWaitSeconds <= user || FDataEndWait)
        return;
    FSavedTimeoutIdle = TimeoutIdle;
    FDataEndWait = true;
    TimeoutIdle = DataEndWaitSeconds;
}

// Counts one line into the reply awaited; false (the send has ended) when the
// reply goes beyond its bounds.
bool SendMail::ReplyBounded(const std::string& line)
{
    FReplyLines.push_back(line);
    FReplyBytes += line.size() + 2;
    if (FReplyLines.size() <= kReplyLinesLimit && FReplyBytes <= kReplyBytesLimit)
        return true;
    if (FState == TSmtpState::Await_Quit) {
        EndQuietly();
        return false;
    }
    const std::string bound = FReplyLines.size() > kReplyLinesLimit ? std::to_string(kReplyLinesLimit) + " lines"
                                                                    : std::to_string(kReplyBytesLimit) + " bytes";
    FReplyLines.resize(std::min<std::size_t>(FReplyLines.size(), 3));
    Last_Reply = JoinReplyLines(FReplyLines);
    Last_Error = SendMailError::Timed_Out;
    Error(SendMailError::Timed_Out, "the reply did not end within " + bound + ": " + Last_Reply);
    AbortSession();
    return false;
}

void SendMail::HandleReply(const std::string& line)
{
    Info(SendMailInfo::Reply_Received, line);
    if (Stopped())
        return;
    const ReplyLine reply = JudgeReplyLine(line);
    if (reply.empty || FState == TSmtpState::Kept_Open || FState == TSmtpState::Quit_Answered
        || FState == TSmtpState::Idle || FState == TSmtpState::Await_Tls)
        return;
    if (!ReplyBounded(line))
        return;
    // A malformed line ends the reply: it is judged as a whole, and fails.
    if (reply.wellFormed && reply.continuation)
        return;
    const std::vector<std::string> lines = std::move(FReplyLines);
    FReplyLines.clear();
    FReplyBytes = 0;
    FReplyWaitStart = std::chrono::steady_clock::now();  // a pipelined reply may follow
    if (FState == TSmtpState::Await_Ehlo && reply.kind() == 2) {
        for (const std::string& l : lines)
            FCapabilities.push_back(l.size() > 4 ? l.substr(4) : std::string());
    }
    if (!reply.wellFormed || reply.refusal())
        Last_Reply = JoinReplyLines(lines);
    HandleWholeReply(line, reply);
}

// Fails the send on the reply just received; the connection is still sound,
// so the session ends with QUIT.
void SendMail::FailReply(SendMailError lastError, SendMailError error, const std::string& text)
{
    Last_Error = lastError;
    Error(error, text);
    QuitAfterFailure();
}

void SendMail::QuitAfterFailure()
{
    if (Stopped())
        return;
    if (!IsConnected || SocketHandle == net::INVALID_SOCKET || (TlsActive() && !TlsEstablished())) {
        AbortSession();
        return;
    }
    TO_Address.clear();
    TO_Name.clear();
    ListTo.clear();
    Listcc.clear();
    ListBcc.clear();
    FDirectFile.close();
    FOut.clear();
    FWriter.reset();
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
    FConnectionLost = true;
    SetState(TSmtpState::Idle);
    PostDone();
}

void SendMail::QuitSession()
{
    if (FBusy || FState != TSmtpState::Kept_Open || !IsConnected || SocketHandle == net::INVALID_SOCKET)
        return;
    FBusy = true;
    FAborted = false;
    FConnectionLost = false;
    FDonePosted = false;
    FQuitOnly = true;
    FRepliesBeforeQuit = 0;
    FReplyLines.clear();
    FReplyBytes = 0;
    FSplitter.clear();
    OnSocketTimeout = [this](net::TStarSocket&) { SocketTimeout(); };
    SetState(TSmtpState::Await_Quit);
    SendCommand("QUIT");
}

void SendMail::HandleWholeReply(const std::string& line, const ReplyLine& reply)
{
    if (FState == TSmtpState::Await_Quit) {
        if (FRepliesBeforeQuit > 0) {
            --FRepliesBeforeQuit;
            return;
        }
        OnQuit();  // whatever it says: nothing more is asked
        return;
    }
    if (FState == TSmtpState::Await_Empty_End || FState == TSmtpState::Await_Rset) {
        EndWithoutRecipients();
        return;
    }
    if (FState == TSmtpState::Await_Ehlo && reply.permanent() && !NeedsEhlo()) {
        // A server of the old kind: it is greeted again with HELO (RFC 5321
        // 4.1.1.1) and offers nothing. A session that needs TLS or a login
        // cannot do without EHLO and fails below.
        Last_Reply.clear();
        SetState(TSmtpState::Await_Helo);
        SendCommand("HELO " + GreetingName());
        return;
    }
    const bool login = FState == TSmtpState::Await_Auth || FState == TSmtpState::Await_Auth_User
        || FState == TSmtpState::Await_Auth_Pass;
    if (FState == TSmtpState::Await_StartTls && (!reply.wellFormed || reply.kind() != 2)) {
        // Once TLS was asked for, nothing more goes out in plain text.
        Last_Reply = JoinReplyLines({line});
        Last_Error = SendMailError::TLS_Failed;
        Error(SendMailError::TLS_Failed, "the server refused STARTTLS: " + Last_Reply);
        AbortSession();
        return;
    }
    if (login && !reply.positive()) {
        if (Last_Reply.empty())
            Last_Reply = JoinReplyLines({line});
        FailReply(SendMailError::Login_Rejected, SendMailError::Login_Rejected, Last_Reply);
        return;
    }
    if (reply.refusal() && FState == TSmtpState::Await_Rcpt) {
        ++(reply.permanent() ? FRefusedForGood : FRefusedForNow);
        (reply.permanent() ? Refused_For_Good : Refused_For_Now).push_back({FLastRecipient, Last_Reply});
        Info(SendMailInfo::Recipient_Refused, FLastRecipient);
        Error(SendMailError::Recipient_Rejected, FLastRecipient);
        if (Stopped())
            return;
    } else if (reply.refusal() && FPipelined && FState == TSmtpState::Await_Data && EveryRecipientRefused()) {
        // DATA went out before the recipients' replies came: with none
        // of them taken its refusal is the expected end, not a new fault.
        EndWithoutRecipients();
        return;
    } else if (!login
               && (!reply.wellFormed
                   || (FState == TSmtpState::Await_Data ? reply.code != 354 : reply.kind() != 2))) {
        // A refusal, or a reply that is not the one this step asks for
        // ("354" to the end of data, "600", no code at all): never success.
        if (Last_Reply.empty())
            Last_Reply = JoinReplyLines({line});
        const bool allRefusedForGood = FRefusedForGood == FEnvelope.size();
        // 552 to a MAIL FROM with SIZE=: the message is larger than the server
        // takes (RFC 1870), which no later try changes.
        const bool forGood = (FState == TSmtpState::Await_Data && reply.refusal() && allRefusedForGood)
            || (FState == TSmtpState::Await_Data_End && reply.permanent())
            || (FState == TSmtpState::Await_Mail_From && FSentSize && reply.code == 552);
        FailReply(forGood ? SendMailError::Recipient_Rejected : SendMailError::Unexpected_Response,
                  SendMailError::Unexpected_Response, Last_Reply);
        return;
    }

    switch (FState) {
    case TSmtpState::Idle: return;
    case TSmtpState::Await_Greeting: OnGreeting(); return;
    case TSmtpState::Await_Helo: OnHelo(); return;
    case TSmtpState::Await_Tls: return;
    case TSmtpState::Await_Ehlo: OnEhlo(); return;
    case TSmtpState::Await_StartTls: OnStartTls(); return;
    case TSmtpState::Await_Auth:
    case TSmtpState::Await_Auth_User:
    case TSmtpState::Await_Auth_Pass: OnAuth(line); return;
    case TSmtpState::Await_Mail_From: OnMailFrom(); return;
    case TSmtpState::Await_Rcpt: OnRcpt(); return;
    case TSmtpState::Await_Data: OnData(); return;
    case TSmtpState::Await_Data_End: OnDataEnd(); return;
    case TSmtpState::Await_Empty_End: return;
    case TSmtpState::Await_Rset: return;
    case TSmtpState::Kept_Open: return;
    case TSmtpState::Await_Quit: OnQuit(); return;
    case TSmtpState::Quit_Answered: return;
    }
}

bool SendMail::NeedsEhlo() const
{
    return Security != net::TTlsMode::None || !SMTP_User.empty() || !FToken.empty();
}

// The name EHLO and HELO give: the configured one, else the host's fully
// qualified name, else the local address of this connection as a literal.
std::string SendMail::GreetingName()
{
    if (GreetingNameFits(HELO_Name))
        return HELO_Name;
    const std::string qualified = GreetingHostName();
    return qualified.empty() ? LocalAddressLiteral(static_cast<int>(SocketHandle)) : qualified;
}

void SendMail::OnGreeting()
{
    // What an earlier EHLO offered is void now.
    FOffersPipelining = false;
    FOffersSize = false;
    FOffers8BitMime = false;
    FCapabilities.clear();
    SetState(TSmtpState::Await_Ehlo);
    SendCommand("EHLO " + GreetingName());
}

void SendMail::OnEhlo()
{
    FOffersPipelining = OffersExtension(FCapabilities, "PIPELINING");
    FOffersSize = OffersExtension(FCapabilities, "SIZE");
    FOffers8BitMime = OffersExtension(FCapabilities, "8BITMIME");
    if (Security == net::TTlsMode::StartTls && !TlsEstablished()) {
        const bool offered = std::any_of(FCapabilities.begin(), FCapabilities.end(), [](const std::string& c) {
            return net::OffersMechanism(c, "STARTTLS");
        });
        if (!offered) {
            Last_Error = SendMailError::TLS_Failed;
            Error(SendMailError::TLS_Failed, "the server does not offer STARTTLS");
            AbortSession();
            return;
        }
        SetState(TSmtpState::Await_StartTls);
        SendCommand("STARTTLS");
        return;
    }
    StartLogin();
}

void SendMail::OnStartTls()
{
    // The handshake begins once the reading loop has seen that nothing
    // follows this reply.
    FBeginTls = true;
}

void SendMail::StartLogin()
{
    if (FLoggedIn || (SMTP_User.empty() && FToken.empty())) {
        OnHelo();
        return;
    }
    auto offers = [this](std::string_view mechanism) {
        return std::any_of(FCapabilities.begin(), FCapabilities.end(), [&](const std::string& c) {
            // "AUTH PLAIN LOGIN" (or the old "AUTH=PLAIN"), any letter case.
            return c.size() > 4 && net::OffersMechanism(std::string_view(c).substr(0, 4), "AUTH")
                && (c[4] == ' ' || c[4] == '=') && net::OffersMechanism(std::string_view(c).substr(5), mechanism);
        });
    };
    if (!FToken.empty()) {
        if (!TlsEstablished()) {
            FailReply(SendMailError::Token_Failed, SendMailError::Token_Failed, "an access token is sent over TLS only");
            return;
        }
        if (offers("XOAUTH2")) {
            SendAuth("XOAUTH2", net::SaslXOAuth2(SMTP_User, FToken));
        } else if (offers("OAUTHBEARER")) {
            SendAuth("OAUTHBEARER", net::SaslOAuthBearer(SMTP_User, FToken, Mail_Server(), Mail_Port));
        } else {
            FailReply(SendMailError::Login_Rejected, SendMailError::Login_Rejected, "the server offers no OAuth2 login (XOAUTH2 or OAUTHBEARER)");
        }
        return;
    }
    if (offers("PLAIN")) {
        SendAuth("PLAIN", net::SaslPlain(SMTP_User, SMTP_Password));
    } else if (offers("LOGIN")) {
        FMechanism = "LOGIN";
        SetState(TSmtpState::Await_Auth_User);
        SendCommand("AUTH LOGIN");
    } else {
        FailReply(SendMailError::Login_Rejected, SendMailError::Login_Rejected, "the server offers neither AUTH PLAIN nor AUTH LOGIN");
    }
}

// The AUTH command line keeps to the 512 octets of any command (RFC 4954
// section 4): an initial response that does not fit is left off and sent
// alone after the server's first 334, as an answer line (which may be up to
// 12288 octets long).
void SendMail::SendAuth(const std::string& mechanism, std::string response)
{
    FMechanism = mechanism;
    SetState(TSmtpState::Await_Auth);
    const std::string command = "AUTH " + mechanism;
    FInitialResponse.clear();
    if (command.size() + 1 + response.size() + 2 > kCommandLineLimit) {
        FInitialResponse = std::move(response);
        SendCommand(command);
        return;
    }
    SendCommand(command + " " + response, command + " " + net::SecretMask, true);
}

void SendMail::OnAuth(const std::string& line)
{
    const bool challenge = line.compare(0, 3, "334") == 0;
    switch (FState) {
    case TSmtpState::Await_Auth_User:
        if (!challenge)
            break;
        SetState(TSmtpState::Await_Auth_Pass);
        SendCommand(net::EncodeBase64(SMTP_User), net::SecretMask, true);
        return;
    case TSmtpState::Await_Auth_Pass:
        if (!challenge)
            break;
        SetState(TSmtpState::Await_Auth);
        SendCommand(net::EncodeBase64(SMTP_Password), net::SecretMask, true);
        return;
    default:
        if (challenge && !FInitialResponse.empty()) {
            SendCommand(std::exchange(FInitialResponse, {}), net::SecretMask, true);
            return;
        }
        if (challenge) {
            // A refused token: the challenge carries the reason; the answer
            // lets the server end the exchange with its refusal.
            if (FMechanism == "XOAUTH2")
                SendCommand("");
            else if (FMechanism == "OAUTHBEARER")
                SendCommand("AQ==");
            else
                SendCommand("*");  // cancels the exchange (RFC 4954)
            return;
        }
        if (line.compare(0, 3, "235") == 0) {
            FLoggedIn = true;
            OnHelo();
            return;
        }
        break;
    }
    Last_Reply = JoinReplyLines({line});
    FailReply(SendMailError::Login_Rejected, SendMailError::Login_Rejected, Last_Reply);
}

void SendMail::OnHelo()
{
    SetState(TSmtpState::Await_Mail_From);
    if (FOffersPipelining) {
        SendEnvelope();
        return;
    }
    SendCommand(MailFromCommand());
}

// MAIL FROM with the parameters the server's EHLO allows: the message's size
// (the stored file's, or an estimate of the composed one) and, for content
// with 8-bit bytes, its body type.
std::string SendMail::MailFromCommand()
{
    std::string line = "MAIL FROM:<" + (Envelope_Sender.empty() ? FROM_Address : Envelope_Sender) + ">";
    FSentSize = false;
    const bool direct = !DirectMessage.empty();
    if (FOffersSize) {
        std::uint64_t size = 0;
        for (const std::string& header : Headers)
            size += header.size() + 2;
        if (direct) {
            size += FDirectFile.size();
        } else {
            size += 1024 + Subject.size() + FROM_Name.size() + FROM_Address.size();
            for (const auto* list : {&ListTo, &Listcc})
                for (const std::string& entry : *list)
                    size += entry.size() + 4;
            for (const std::string& text : MailText)
                size += text.size() + 2;
            for (const std::string& path : Attachments) {
                BlockFile file;
                if (file.open(path))
                    size += 256 + (file.size() + 2) / 3 * 4 * 78 / 76;  // base64 lines of 76
            }
        }
        line += " SIZE=" + std::to_string(size);
        FSentSize = true;
    }
    if (FOffers8BitMime) {
        bool eightBit = std::any_of(Headers.begin(), Headers.end(), HasEightBit);
        if (direct)
            eightBit = eightBit || FileHasEightBit(DirectMessage);
        else
            eightBit = eightBit || std::any_of(MailText.begin(), MailText.end(), HasEightBit)
                || HasEightBit(Subject) || HasEightBit(FROM_Name);
        if (eightBit)
            line += " BODY=8BITMIME";
    }
    return line;
}

// MAIL FROM, every RCPT TO and DATA in one write (RFC 2920); the events are
// those of the commands sent one by one.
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
    line = "DATA";
    if (!PrepareCommand(line))
        return;
    batch += line;
    WriteCommands(batch);
}

void SendMail::OnMailFrom()
{
    FNextRecipient = 0;
    SetState(TSmtpState::Await_Rcpt);
    if (FPipelined)
        FLastRecipient = FEnvelope[FNextRecipient++];  // the RCPT whose reply comes next
    else
        SendNextRecipient();
}

void SendMail::SendNextRecipient()
{
    FLastRecipient = FEnvelope[FNextRecipient++];
    SendCommand("RCPT TO:<" + FLastRecipient + ">");
    if (!Stopped())
        Info(SendMailInfo::Sending_Recipient, FLastRecipient);
}

void SendMail::OnRcpt()
{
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
    SetState(TSmtpState::Await_Data);
    if (!FPipelined)
        SendCommand("DATA");
}

void SendMail::OnData()
{
    if (FPipelined && EveryRecipientRefused()) {
        // DATA went out before the refusals came, and the server took it all
        // the same: RFC 2920 has the client end the data at once with a lone
        // ".", which gives a message for nobody.
        SetState(TSmtpState::Await_Empty_End);
        SendCommand(".");
        return;
    }
    // The fields are read from a copy: a host or a cancel may change them
    // while the content waits for the socket.
    const MessageFields fields = *this;
    TContentWriter writer(*this);
    FOut.clear();
    FWriter.reset();
    if (FDirectFile.isOpen())
        SendStoredMessage(FDirectFile, BaseName(fields.DirectMessage), fields.Headers, writer);
    else
        ComposeMessage(fields, writer);
    if (Stopped())
        return;
    SetState(TSmtpState::Await_Data_End);
    Info(SendMailInfo::Data_Sent, ".\r\n");
    if (Stopped())
        return;
    BeginDataEndWait();
    FWriter.finish();
    FlushContent();
    FReplyWaitStart = std::chrono::steady_clock::now();
}

void SendMail::OnDataEnd()
{
    Message_Accepted = true;
    Info(SendMailInfo::Message_Sent, {});
    if (Stopped())
        return;
    if (KeepConnectionOpen) {
        SetState(TSmtpState::Kept_Open);
        StartTimeout(0);
        PostDone();
        return;
    }
    SetState(TSmtpState::Await_Quit);
    SendCommand("QUIT");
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

void SendMail::OnQuit()
{
    // Nothing more is to be said: the connection is closed from this side
    // rather than waiting for the server to close it.
    SetState(TSmtpState::Quit_Answered);
    CloseSocket();
    FConnectionLost = true;
    Info(SendMailInfo::Disconnected, {});
    PostDone();
}

// --- Sending -----------------------------------------------------------------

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
        Last_Error = SendMailError::Internal_Error;
        Error(SendMailError::Internal_Error, "Command longer than " + std::to_string(kCommandLineLimit)
                                                 + " octets: " + line.substr(0, 40) + "...; not sent");
        AbortSession();
        return false;
    }
    if (HasLineBreakOrNul(line)) {
        Last_Error = SendMailError::Internal_Error;
        Error(SendMailError::Internal_Error, "Command holds a line break or NUL; not sent");
        AbortSession();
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

void SendMail::SendContent(std::string_view content)
{
    if (Stopped())
        return;
    if (OnMailInfo)
        Info(SendMailInfo::Data_Sent, content);
    if (Stopped())
        return;
    FWriter.write(content);
    if (FOut.size() >= kWriteChunk)
        FlushContent();
}

// Hands the gathered content to the socket's queue; while the queue is long,
// waits in the event loop (never spinning) until the peer has read some.
void SendMail::FlushContent()
{
    if (Stopped() || FOut.empty())
        return;
    QueueData(FOut);
    FOut.clear();
    FlushData();
    if (CheckSocketError())
        return;
    while (PendingData() > kQueueHighWater) {
        WaitWritable();
        if (Stopped())
            return;
        FlushData();
        if (CheckSocketError())
            return;
    }
}

}  // namespace fervane::smtp
