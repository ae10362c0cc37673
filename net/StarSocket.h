#pragma once

// TStarSocket: the asynchronous TCP (or Unix-socket) client socket on which
// GetMail and SendMail are built. It knows no protocol: it looks the server
// up, connects, moves bytes and closes, and reports every event as a notice
// handled on the user-interface thread, in the order the events happened.
//
// The parts: name lookup (NameLookup.h), the send queue (SendQueue.h), the
// TLS filter (TlsFilter.h) and the connection state machine
// (SocketConnection.cpp, whose head tells how a derived component uses the
// socket). The operations come from a TSocketContext (SocketFunctions.h).

#include "net/Countdown.h"
#include "net/NameLookup.h"
#include "net/ReceiveBuffer.h"
#include "net/SendQueue.h"
#include "net/SocketAddress.h"
#include "net/SocketFunctions.h"
#include "net/TlsFilter.h"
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

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// One notification: the message number and its two parameters.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    std::intptr_t Result = 0;
};

// The asynchronous socket component; base of GetMail and SendMail.
class TStarSocket {
public:
    using TSocketHook = std::function<void(TStarSocket&)>;
    using TMessageHook = std::function<void(TMessage&)>;

    // The operations come from `context` (the default: the process-wide
    // binding by library name).
    explicit TStarSocket(const TSocketContext& context = {});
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
    // Changes where the operations come from; only before the first start.
    void SetSocketContext(const TSocketContext& context) { FContext = context; }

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
    // The connect of a session: when ServerIP is known (a numeric server, an
    // earlier lookup) the connect to it starts, on Mail_Port, and the result
    // is true; false when ServerName must be looked up first (ResolveHost).
    bool ConnectKnownAddress();
    // The same for a Mail_Server that is the full path of a Unix socket: the
    // connect to it starts (no lookup, no port), ServerIP becomes the path,
    // and the result is true; false for any other server.
    bool ConnectSocketPath();
    // After a good lookup: its addresses become the server's, on Mail_Port,
    // and ServerIP the text of the first (the next session connects there
    // directly); ConnectSocket follows.
    void TakeResolvedAddress();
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
    // Arms the inactivity countdown afresh (as a write or a read does).
    void StartIdleTimeout() { ArmIdleTimeout(); }

    // --- Bulk sending (beyond the single SendData) -----------------------
    // Appends bytes to the send queue; nothing is written yet.
    void QueueData(std::string_view bytes);
    // Writes as much of the queue as the socket takes now; the rest goes out
    // in the event loop. Returns the bytes still queued. On an error the queue
    // is dropped and LastSocketError holds the code.
    std::size_t FlushData();
    std::size_t PendingData() const { return FSendQueue.Pending(); }

    // --- TLS ------------------------------------------------------------
    // Starts the handshake on the connected socket (see above).
    void StartTls(const TTlsOptions& options);
    // True from StartTls until the socket closes.
    bool TlsActive() const { return FTls.Active(); }
    bool TlsEstablished() const { return FTls.Established(); }
    // Why TLS failed; empty while nothing failed.
    const std::string& TlsError() const { return FTls.Error(); }
    // The protocol and certificate of the last handshake, also after the close.
    const TTlsPeer& TlsPeer() const { return FTls.Peer(); }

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

    // The socket beneath the TLS filter.
    struct TWire final : TCipherLink {
        explicit TWire(TStarSocket& owner) : Owner(owner) {}
        ssize_t ReceiveCipher(char* buffer, std::size_t capacity) override;
        std::uint16_t SendCipher(std::string_view bytes) override;
        TStarSocket& Owner;
    };

    const TSocketFunctions& Functions() const;
    void OnNotifierRead();
    void OnNotifierWrite();
    void OnLookupDone();
    void LookupNotice(const TMessage& message);
    void HandleSocketEvent(const TMessage& message);
    void PostSocketEvent(std::uint16_t event, std::uint16_t error);
    void NoticeSocketEvent(std::uint16_t event, std::uint16_t error);
    TReceiveBuffer::TOutcome ReceiveMore();
    std::uint16_t StartConnectAttempt();
    void ConnectAttemptFailed(std::uint16_t error);
    void ConnectCompleted();
    void ReleaseDescriptor();
    int ReleaseSocket();
    void ReleaseUnlessReplaced(std::uint64_t generation);
    void ArmIdleTimeout();
    void RestartIdleTimeout();
    int IdleSeconds() const;
    bool WriteQueue();
    void CancelLookup();
    void KillTimer();
    void ContinueHandshake();
    void TlsFailed(const std::string& reason);
    int ReceiveTls(char* buffer, int capacity);
    int SendTls(const char* buffer, int length);
    void QueueTls(std::string_view bytes);

    TSocketContext FContext;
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
    TNameLookup FLookup;
    std::uint64_t FLookupId = 0;       // pending lookup; 0 = none
    std::uint64_t FLookupCounter = 0;
    std::vector<TSocketAddress> FLookupResult;
    std::string FHostName;

    TCountdown FCountdown;

    // Socket state.
    std::uint64_t FGeneration = 0;  // tags notices with the socket they belong to
    int FSocketFamily = AF_INET;
    bool FAttemptUsed = false;      // the socket has seen a connect attempt
    bool FConnecting = false;
    bool FCloseNoticed = false;
    TSendQueue FSendQueue;
    TReceiveBuffer FReceived;  // read from the socket, not yet taken

    // TLS over the socket: ciphertext moves through FSendQueue and recv.
    TTlsFilter FTls;
    TWire FWire{*this};
};

}  // namespace fervane::net
