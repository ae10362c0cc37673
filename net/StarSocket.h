#pragma once

// TStarSocket: the asynchronous TCP client socket on which GetMail and SendMail
// are built. It knows no protocol: it looks the server up, connects, moves
// bytes and closes, and reports every event as a notice handled on the
// user-interface thread, in the order the events happened.
//
// How a derived component uses it
// -------------------------------
// Start of a session:
//     SetWinsockStarted(true);                 // false -> "Winsock not initiliazed"
//     OnSocketConnect = ...; OnSocketRead = ...; OnSocketClose = ...;
//     OnSocketTimeout = ...;                   // or override the Do... handlers
//     CreateSocket();                          // check LastSocketError
//     if (!ServerIP.empty()) {                 // numeric Mail_Server or an earlier lookup
//         SetServerAddress(ServerIP); SetServerPort(Mail_Port); ConnectSocket();
//     } else {
//         ResolveHost(ServerName);             // check LastSocketError
//     }
// HostResolved() (override) runs when the lookup has finished; LastSocketError
// holds its result (11001..11004 = resolution error). Then:
//     UseResolvedAddress(); SetServerPort(Mail_Port); ServerIP = AddressText();
//     ConnectSocket();                         // check LastSocketError
// The connect outcome arrives as OnSocketConnect with LastSocketError 0 or the
// error (10061 refused, 10060 timed out, ...). Every address the lookup found
// is tried in order before a failure is reported; when a later one answers,
// ServerIP is set to it (so the next session connects there directly).
//
// Data: OnSocketRead runs when data waits; call ReceiveData until it returns 0
// (with LastSocketError 0: nothing more waits). A further OnSocketRead comes
// when more data arrives. Sending: SendData returns how many bytes the socket
// took now; 0 with LastSocketError 0 means "full, try later": call
// WaitWritable() (blocks in the event loop until the socket can take more or
// another event came) and try again. Never retry in a loop without it.
// For bulk output (a message body) QueueData() many lines and FlushData(); the
// rest goes out in the event loop as the peer reads, and OnSocketWrite runs
// when the queue has drained. Keep PendingData() bounded (refill on
// OnSocketWrite) so memory does not grow with the message. OnSocketWrite also
// runs once right after the connect, and after a refused send once the socket
// can take data again. Bytes queued go out before any later SendData bytes.
//
// Time-outs: TimeoutArp limits the lookup, TimeoutConnect the connect. Once
// connected, an inactivity countdown of TimeoutIdle seconds (-1, the default:
// TimeoutConnect; 0: none) runs from the connect and from every send, and
// restarts whenever data arrives or the socket takes data. When it runs out
// the component closes everything (CloseSocket) and then calls
// OnSocketTimeout. StartTimeout(0) stops it (e.g. while a kept connection
// waits for the next message; the next send arms it again).
//
// End: the descendant calls CloseSocket(), or the server's close arrives as
// OnSocketClose (LastSocketError 0 for an orderly close, else e.g. 10054);
// after the hook the component closes its socket. The descendant posts its
// done notice with PostMessage(WM_DONE, 0, 0); it reaches OnWindowMessage
// (or an override of DoWindowMessage) after the routine that posted it has
// returned and after every notice queued before it.
//
// Re-entry: hooks may pump the event loop (WaitWritable, ProcessMessages), so
// another notice of the same component can run inside a hook. Notices that
// belong to a socket already closed are dropped, never delivered to a later
// socket.
//
// TLS: StartTls(options) on a connected socket begins the handshake (for an
// implicit-TLS port right after the connect, for STLS/STARTTLS after the
// server's positive reply). It runs in the event loop; its outcome arrives as
// OnTlsDone with LastSocketError 0, or with 10053 and TlsError() saying why
// (the certificate check included). From then on SendData, QueueData and
// ReceiveData carry plain text that goes over the wire encrypted; bytes that
// arrived before the handshake are taken as part of it (so text a server
// slips in before it makes the handshake fail, never reads as a reply). The
// inactivity countdown also limits the handshake (TlsHandshakeSeconds when the
// component has none). A TLS failure later on reads as 10053 with TlsError().

#include "net/TlsSession.h"
#include "net/WinsockCodes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace fervane::net {

class TNotifyWindow;
class TSocketProvider;
struct TLookupRequest;

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// One notification: the message number and its two parameters.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    std::intptr_t Result = 0;
};

// One endpoint to connect to (IPv4 or IPv6, port included).
struct TSocketAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    int Family() const { return Storage.ss_family; }
};

// The asynchronous socket component; base of GetMail and SendMail.
class TStarSocket {
public:
    using TSocketHook = std::function<void(TStarSocket&)>;
    using TMessageHook = std::function<void(TMessage&)>;

    TStarSocket();
    virtual ~TStarSocket();
    TStarSocket(const TStarSocket&) = delete;
    TStarSocket& operator=(const TStarSocket&) = delete;

    // --- Binding of the socket operations -------------------------------
    // Binds the operations from the provider of that library name ("": the
    // default). Returns the bound flag.
    bool LoadWinsock(std::string_view libraryName = {});
    // Binds if needed and initialises; returns the started flag.
    bool StartWinsock();
    void StopWinsock();
    void UnloadWinsock();
    bool GetWinsockStarted() const { return FStarted; }
    // true: StartWinsock; false: UnloadWinsock.
    void SetWinsockStarted(bool value);
    bool IsBound() const { return FBound; }

    // --- Properties -------------------------------------------------------
    // The server as the host gave it. Setting it sorts the text into ServerIP
    // (a numeric IPv4 or IPv6 address) or ServerName (anything else).
    const std::string& Mail_Server() const { return FMail_Server; }
    void SetMail_Server(std::string_view value);

    SOCKET SocketHandle = INVALID_SOCKET;
    bool IsConnected = false;
    std::uint16_t Mail_Port = 0;
    int TimeoutConnect = 0;  // seconds; 0 = no limit
    int TimeoutArp = 0;      // seconds; 0 = no limit
    int TimeoutIdle = -1;    // seconds once connected; -1 = TimeoutConnect; 0 = none
    std::string ServerIP;    // numeric server address; empty until known
    std::string ServerName;  // host name to look up; empty for a numeric server
    std::uint16_t LastSocketError = 0;  // Winsock code of the last call or notice

    // Hooks; each is called only when set. The Do... handlers below call them.
    TMessageHook OnWindowMessage;  // every message above WM_USER + 1
    TSocketHook OnSocketConnect;
    TSocketHook OnSocketClose;
    TSocketHook OnSocketTimeout;
    TSocketHook OnSocketRead;
    TSocketHook OnSocketWrite;
    TSocketHook OnTlsDone;

    // Handshake limit when the component has no inactivity countdown.
    static constexpr int TlsHandshakeSeconds = 60;

    // --- Operations for the descendants ---------------------------------
    // Opens the socket if none is open. LastSocketError: 0 or the failure
    // (10093 when this component has not started the interface).
    void CreateSocket();
    // The server address becomes the numeric address of the text (IPv4 in any
    // form inet_addr takes, or IPv6); INADDR_NONE when it is none.
    void SetServerAddress(std::string_view address);
    void SetServerPort(std::uint16_t port);
    // Starts the asynchronous lookup of `name` (nothing when one is pending).
    void ResolveHost(std::string_view name);
    // The server address becomes the address(es) of the last lookup.
    void UseResolvedAddress();
    // The (first) server address as numeric text.
    std::string AddressText() const;
    // Starts the connect; its outcome arrives as OnSocketConnect.
    void ConnectSocket();
    // Hands bytes to the socket; returns how many it took (see above).
    int SendData(const void* buffer, int length);
    // Reads waiting bytes; returns how many it read; 0 = nothing waiting (or
    // the peer closed: OnSocketClose follows).
    int ReceiveData(void* buffer, int capacity);
    // Cancels a lookup, stops the countdown, closes the socket. -1 when no
    // socket was open, else the error code of the close.
    int CloseSocket();
    // This machine's host name; empty when it cannot be had.
    std::string LocalHostName();
    // Arms (seconds > 0) or stops (0) the countdown.
    void StartTimeout(int seconds);

    // --- Bulk sending (beyond the single SendData) -----------------------
    // Appends bytes to the send queue; nothing is written yet.
    void QueueData(std::string_view bytes);
    // Writes as much of the queue as the socket takes now; the rest goes out
    // in the event loop. Returns the bytes still queued. On an error the queue
    // is dropped and LastSocketError holds the code.
    std::size_t FlushData();
    std::size_t PendingData() const { return FSendQueue.size() - FSendOffset; }
    // Blocks in the event loop until the socket can take data, the queue has
    // drained, or any other event arrived (returns at once without a socket).
    void WaitWritable();

    // --- TLS ------------------------------------------------------------
    // Starts the handshake on the connected socket (see above).
    void StartTls(const TTlsOptions& options);
    // True from StartTls until the socket closes.
    bool TlsActive() const { return FTls != nullptr; }
    bool TlsEstablished() const { return FTls != nullptr && !FTlsHandshaking && FTlsError.empty(); }
    // Why TLS failed; empty while nothing failed.
    const std::string& TlsError() const { return FTlsError; }

    // Posts a message to this component's own queue (the done notice).
    void PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Called when a lookup has finished, after the result is stored.
    virtual void HostResolved() {}

protected:
    // Notice handlers; the base versions call the hooks.
    virtual void DoWindowMessage(TMessage& message);
    virtual void DoSocketConnect();
    virtual void DoSocketClose();
    virtual void DoSocketTimeout();
    virtual void DoSocketRead();
    virtual void DoSocketWrite();
    virtual void DoTlsDone();

    // Handles one message of the notification queue.
    virtual void WindowProc(TMessage& message);

private:
    friend class TNotifyWindow;

    void OnNotifierRead();
    void OnNotifierWrite();
    void OnLookupDone();
    void HandleSocketEvent(const TMessage& message);
    void PostSocketEvent(std::uint16_t event, std::uint16_t error);
    std::uint16_t StartConnectAttempt();
    void ConnectAttemptFailed(std::uint16_t error);
    void ConnectCompleted();
    void ReleaseDescriptor();
    int ReleaseSocket();
    void ArmIdleTimeout();
    void RestartIdleTimeout();
    int IdleSeconds() const;
    bool WriteQueue();
    void CancelLookup();
    void KillTimer();
    void ContinueHandshake();
    void TlsFailed(const std::string& reason);
    bool FlushTlsOutput();
    int ReceiveTls(char* buffer, int capacity);
    int SendTls(const char* buffer, int length);

    std::unique_ptr<TNotifyWindow> FNotifyWindow;
    std::string FMail_Server;

    // Binding.
    TSocketProvider* FLibrary = nullptr;
    bool FBound = false;
    bool FStarted = false;

    // Addresses.
    std::vector<TSocketAddress> FServerAddress;    // tried in order
    std::size_t FAddressIndex = 0;
    std::vector<TSocketAddress> FResolvedAddress;  // of the last good lookup
    std::uint16_t FServerPort = 0;                 // host byte order

    // Lookup.
    std::shared_ptr<TLookupRequest> FLookup;
    std::uint64_t FLookupId = 0;       // pending lookup; 0 = none
    std::uint64_t FLookupCounter = 0;
    std::vector<TSocketAddress> FLookupResult;
    std::string FHostName;

    // Countdown.
    int FCountdown = 0;
    int FTimerId = 0;
    bool FIdleArmed = false;

    // Socket state.
    std::uint64_t FGeneration = 0;  // tags notices with the socket they belong to
    int FSocketFamily = AF_INET;
    bool FAttemptUsed = false;      // the socket has seen a connect attempt
    bool FConnecting = false;
    bool FCloseNoticed = false;
    bool FWriteWanted = false;      // a send was refused; FD_WRITE when room comes
    std::string FSendQueue;
    std::size_t FSendOffset = 0;

    // TLS over the socket: ciphertext moves through FSendQueue and recv.
    std::unique_ptr<TTlsSession> FTls;
    bool FTlsHandshaking = false;
    std::string FTlsError;
    std::string FTlsHeld;  // plain text handed over during the handshake
};

}  // namespace fervane::net
