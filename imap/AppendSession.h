#pragma once

// The inside of AppendMail: the dialogue as a state machine, one state per
// step, moved on only by the server's responses and the socket's notices.
//
//   Await_Greeting (-CAPABILITY-> Await_Capability) (-STARTTLS-> Await_StartTls
//   -> Await_Tls -CAPABILITY-> Await_Capability) -LOGIN/AUTHENTICATE->
//   Await_Login (-CAPABILITY->) Ready
//   Ready -APPEND-> Await_Append_Go -"+"-> Send_Content -> Await_Append -> Ready
//   (with a non-synchronising literal APPEND goes straight to Send_Content)
//   Await_Append -NO [TRYCREATE]-> Await_Create -CREATE OK-> APPEND again
//   Ready -LOGOUT-> Await_Logout -> Idle (closed)
// Only AppendMail.cpp and AppendDialogue.cpp see it.

#include "imap/AppendMail.h"
#include "imap/ImapReply.h"
#include "net/TokenCommand.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fervane::imap {

struct AppendMail::TImpl {
    enum class TState {
        Idle,              // no connection
        Await_Token,       // the token command runs
        Await_Greeting,    // connected (or TLS up on an implicit port)
        Await_Tls,         // handshake running
        Await_Capability,  // CAPABILITY sent
        Await_StartTls,    // STARTTLS sent
        Await_Login_Go,    // a part of LOGIN ending in a literal sent; "+" awaited
        Await_Login,       // LOGIN or AUTHENTICATE sent
        Ready,             // logged in; the connection waits for the next Append
        Await_Append_Go,   // APPEND with a synchronising literal sent; "+" awaited
        Send_Content,      // the literal goes out as the socket takes it
        Await_Append,      // the literal sent; the tagged reply awaited
        Await_Create,      // CREATE sent after NO [TRYCREATE]
        Await_Logout,      // LOGOUT sent
    };
    // How a failure leaves the connection: sound (the next Append reuses it)
    // or dropped.
    enum class TKeep { Drop, Keep };

    explicit TImpl(AppendMail& owner) : M(owner) {}
    ~TImpl();

    // Session (AppendMail.cpp)
    void Start(bool check);
    bool Validate();
    void OpenConnection();
    void Connect();
    void HostResolved();
    void SocketConnect();
    void TlsDone();
    void SocketClose();
    void SocketTimeout();
    bool CheckSocketError();
    void Fail(AppendError error, const std::string& text, TKeep keep = TKeep::Drop);
    void Succeed(const std::string& text);
    void Drop();
    void PostDone();
    void DoneNotice();
    void Info(const std::string& text);
    // Queues the command line; `flush`: and writes it (else what follows goes with it).
    void Send(const std::string& line, const std::string& shown, bool flush = true);
    void Logout();
    void Abort();
    void CloseFile();
    bool Ended() const { return !Busy || DonePosted; }

    // Dialogue (AppendDialogue.cpp)
    void SocketRead();
    void ReadResponses();
    void Handle(const TResponse& r);
    void OnUntagged(const TResponse& r);
    void OnContinuation(const TResponse& r);
    void OnTagged(const TResponse& r);
    void Proceed();
    void StartLogin();
    void SendAuthenticate(const std::string& mechanism, const std::string& response);
    void OnLogin(const TResponse& r);
    void StartAppend();
    void FillContent();
    void OnAppend(const TResponse& r);
    void OnCreate(const TResponse& r);
    std::string NextTag();
    bool AwaitsReply() const;
    bool NonSynchronising(std::uint64_t size) const;

    AppendMail& M;
    TState State = TState::Idle;
    bool Busy = false;
    bool DonePosted = false;
    bool Quiet = false;        // Logout(): no OnDone
    bool CheckOnly = false;
    bool Connected = false;    // the connect succeeded (a socket error after it loses the connection)
    bool LoggedIn = false;
    bool BeginTls = false;     // STARTTLS taken: the handshake starts after the response
    bool CapsAsked = false;    // CAPABILITY was sent since the words were last dropped
    bool CapsFresh = false;    // CAPABILITY data came since the last command
    bool Reading = false;      // inside SocketRead
    std::string ByeText;       // the server's BYE on this connection
    std::vector<std::string> Caps;
    unsigned TagCounter = 0;
    std::string Tag;           // of the command awaited
    TResponseReader Reader;
    std::chrono::steady_clock::time_point WaitStart{};

    std::string Token;
    net::TTokenCommand TokenCommand;
    std::string Mechanism;
    std::string AuthPending;   // SASL response to send after the first "+"
    std::vector<std::string> LoginParts;  // LOGIN's pieces after synchronising literals

    // The message of the running Append.
    std::string FileName;
    std::string Date;
    std::string FolderWire;
    int Fd = -1;
    std::uint64_t Size = 0;
    std::uint64_t Offset = 0;
    bool CreateTried = false;
    std::optional<TResponse> Early;  // the APPEND's refusal that came while the literal went out
};

}  // namespace fervane::imap
