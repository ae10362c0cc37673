#include "net/StarSocket.h"

#include "net/NotifyWindow.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>

// The connection state machine of TStarSocket: connect attempts over the
// address list, the data notices, the inactivity countdown, the close, and
// the generation tag that drops the notices of a socket closed since.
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
// when more data arrives. The notice has read what waited already (one
// receive into the socket's buffer, TReceiveBuffer), so the reads after it
// cost no system call; bytes left untaken hold back the next notice, and the
// server's close is told only after them. Sending: SendData returns how many bytes the socket
// took now; 0 with LastSocketError 0 means "full, try later": OnSocketWrite
// follows once the socket can take more; send the rest then, never in a loop
// before it.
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
// Nothing here pumps the event loop: every wait is a state the component is
// in until its next notice. A hook that pumps it anyway (a test) may see
// another notice of the same component inside it. Notices that belong to a
// socket already closed are dropped, never delivered to a later socket.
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

namespace fervane::net {
namespace {

std::uint16_t LastError() { return WinsockErrorFromErrno(errno); }

}  // namespace

void TStarSocket::CreateSocket()
{
    if (SocketHandle != INVALID_SOCKET)
        return;
    const auto& table = Functions();
    // As with an uninitialised library: no socket before this component has
    // started the interface, whatever another component bound.
    if (!FStarted || table.socket == nullptr || table.setnonblocking == nullptr) {
        LastSocketError = WSANOTINITIALISED;
        return;
    }
    const int fd = table.socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        LastSocketError = LastError();
        return;
    }
    if (table.setnonblocking(fd) != 0) {
        LastSocketError = LastError();
        table.closesocket(fd);
        return;
    }
    SocketHandle = fd;
    FSocketFamily = AF_INET;
    FAttemptUsed = false;
    ++FGeneration;
    TNotifyWindow::Attach(FNotifyWindow->Read, fd);
    TNotifyWindow::Attach(FNotifyWindow->Write, fd);
    FTls.ClearError();
    LastSocketError = 0;
}

bool TStarSocket::ConnectSocketPath()
{
    TSocketAddress path;
    if (!ParseSocketPath(Mail_Server(), path))
        return false;
    FServerAddress = {path};
    ServerIP = Mail_Server();
    ConnectSocket();
    return true;
}

void TStarSocket::ConnectSocket()
{
    if (SocketHandle == INVALID_SOCKET) {
        LastSocketError = WSAENOTSOCK;
        return;
    }
    if (FServerAddress.empty())
        FServerAddress = {NoAddress()};
    FAddressIndex = 0;
    LastSocketError = StartConnectAttempt();
    if (LastSocketError == 0)
        StartTimeout(TimeoutConnect);
}

// Starts the connect to the current address, moving on to the next one when
// it fails at once. The outcome of the last one is reported as FD_CONNECT.
// Returns the error of a socket that could not be opened (0: none).
std::uint16_t TStarSocket::StartConnectAttempt()
{
    const auto& table = Functions();
    std::uint16_t error = WSAEINVAL;
    while (FAddressIndex < FServerAddress.size()) {
        TSocketAddress target = FServerAddress[FAddressIndex];
        SetPort(target, FServerPort);
        // A fresh socket of the address's family for each attempt after a
        // failed one, or when the family differs.
        if (FAttemptUsed || FSocketFamily != target.Family()) {
            const int fd = table.socket(target.Family(), SOCK_STREAM, 0);
            if (fd < 0 || table.setnonblocking(fd) != 0) {
                const std::uint16_t failure = LastError();
                if (fd >= 0)
                    table.closesocket(fd);
                return failure != 0 ? failure : WSAEINVAL;
            }
            ReleaseDescriptor();
            SocketHandle = fd;
            FSocketFamily = target.Family();
            ++FGeneration;
            TNotifyWindow::Attach(FNotifyWindow->Read, fd);
            TNotifyWindow::Attach(FNotifyWindow->Write, fd);
        }
        FAttemptUsed = true;
        const int result = table.connect(SocketHandle, reinterpret_cast<const sockaddr*>(&target.Storage),
                                         target.Length);
        if (result == 0) {
            ConnectCompleted();
            return 0;
        }
        const int err = errno;
        if (err == EINPROGRESS || err == EAGAIN || err == EINTR) {
            FConnecting = true;
            TNotifyWindow::Enable(FNotifyWindow->Write, true);
            return 0;
        }
        // No socket at that path: the server is not there, as with a name
        // that no lookup finds.
        error = target.Family() == AF_UNIX && err == ENOENT ? WSAHOST_NOT_FOUND : WinsockErrorFromErrno(err);
        ++FAddressIndex;
    }
    FConnecting = false;
    PostSocketEvent(FD_CONNECT, error);
    return 0;
}

void TStarSocket::ConnectAttemptFailed(std::uint16_t error)
{
    FConnecting = false;
    TNotifyWindow::Enable(FNotifyWindow->Write, false);
    ++FAddressIndex;
    if (FAddressIndex < FServerAddress.size()) {
        const std::uint16_t failure = StartConnectAttempt();
        if (failure != 0)  // no socket for the next address
            PostSocketEvent(FD_CONNECT, failure);
        return;
    }
    PostSocketEvent(FD_CONNECT, error);
}

void TStarSocket::ConnectCompleted()
{
    FConnecting = false;
    // Reached through a later address of the lookup: ServerIP names the one
    // that answered, so the next session goes there directly.
    if (FAddressIndex > 0 && FAddressIndex < FServerAddress.size())
        ServerIP = NumericText(FServerAddress[FAddressIndex]);
    const auto& table = Functions();
    // Commands are short and answered one by one: do not let Nagle hold them.
    const int on = 1;
    if (table.setsockopt != nullptr)
        table.setsockopt(SocketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    TNotifyWindow::Enable(FNotifyWindow->Write, false);
    TNotifyWindow::Enable(FNotifyWindow->Read, true);
    PostSocketEvent(FD_CONNECT, 0);
    PostSocketEvent(FD_WRITE, 0);
}

int TStarSocket::SendData(const void* buffer, int length)
{
    if (SocketHandle == INVALID_SOCKET) {
        LastSocketError = WSAENOTSOCK;
        return 0;
    }
    if (length <= 0 || buffer == nullptr)
        return 0;
    if (FTls.Active())
        return SendTls(static_cast<const char*>(buffer), length);
    if (PendingData() > 0) {
        // Queued bytes go first; until they are out the socket takes nothing.
        if (!WriteQueue())
            return 0;
        if (PendingData() > 0) {
            LastSocketError = 0;
            return 0;
        }
    }
    const ssize_t sent = Functions().send(SocketHandle, buffer, static_cast<std::size_t>(length), 0);
    if (sent > 0) {
        LastSocketError = 0;
        if (IsConnected)
            ArmIdleTimeout();
        return static_cast<int>(sent);
    }
    if (sent == 0)
        return 0;
    LastSocketError = LastError();
    if (LastSocketError == WSAEWOULDBLOCK) {
        LastSocketError = 0;
        FSendQueue.WriteWanted = true;
        TNotifyWindow::Enable(FNotifyWindow->Write, true);
    }
    return 0;
}

int TStarSocket::ReceiveData(void* buffer, int capacity)
{
    if (SocketHandle == INVALID_SOCKET) {
        LastSocketError = WSAENOTSOCK;
        return 0;
    }
    if (capacity <= 0 || buffer == nullptr)
        return 0;
    if (FTls.Active())
        return ReceiveTls(static_cast<char*>(buffer), capacity);
    LastSocketError = 0;
    if (FReceived.Size() == 0) {
        const TReceiveBuffer::TOutcome fill = ReceiveMore();
        if (fill.State != TReceiveBuffer::TFill::Data) {
            LastSocketError = fill.Error;  // 0 for nothing waiting and for the close
            return 0;
        }
    }
    // Taking bytes lets the data notice come again, as with the select model:
    // one notice per arrival, a new one only after the data was asked for.
    if (!FCloseNoticed)
        TNotifyWindow::Enable(FNotifyWindow->Read, true);
    return static_cast<int>(FReceived.Take(static_cast<char*>(buffer), static_cast<std::size_t>(capacity)));
}

// The owner reads with nothing here: the socket is asked only when the last
// receive may have left bytes there (it filled the buffer), so a read that
// finds nothing costs no call. A close or failure found here is told by the
// data notice's next look (errno stays as the receive left it).
TReceiveBuffer::TOutcome TStarSocket::ReceiveMore()
{
    if (!FReceived.MayHoldMore() || FCloseNoticed)
        return {};
    const TReceiveBuffer::TOutcome fill = FReceived.Fill(SocketHandle, Functions());
    const int err = errno;
    if (fill.State == TReceiveBuffer::TFill::Data)
        RestartIdleTimeout();
    else
        TNotifyWindow::Enable(FNotifyWindow->Read, true);
    errno = err;
    return fill;
}

int TStarSocket::CloseSocket()
{
    CancelLookup();
    KillTimer();
    if (SocketHandle == INVALID_SOCKET)
        return -1;
    // The close_notify alert, if the socket takes it now; no waiting.
    if (std::string alert; FTls.CloseAlert(alert) && PendingData() == 0)
        Functions().send(SocketHandle, alert.data(), alert.size(), MSG_NOSIGNAL);
    LastSocketError = ReleaseSocket();
    return LastSocketError;
}


void TStarSocket::StartTimeout(int seconds) { FCountdown.Start(seconds); }

// --- Bulk sending -----------------------------------------------------------

void TStarSocket::QueueData(std::string_view bytes)
{
    if (FTls.Active())
        QueueTls(bytes);
    else
        FSendQueue.Append(bytes);
}

std::size_t TStarSocket::FlushData()
{
    if (SocketHandle == INVALID_SOCKET) {
        LastSocketError = WSAENOTSOCK;
        FSendQueue.Clear();
        return 0;
    }
    LastSocketError = 0;
    if (FTls.Active() && FTls.Failed()) {
        LastSocketError = WSAECONNABORTED;
        FSendQueue.Clear();
        return 0;
    }
    WriteQueue();
    return PendingData();
}

// Writes queued bytes until the socket is full; false on an error (the queue
// is dropped, LastSocketError holds the code).
bool TStarSocket::WriteQueue()
{
    const TSendQueue::TOutcome outcome = FSendQueue.Write(SocketHandle, Functions());
    if (outcome.Sent && IsConnected)
        ArmIdleTimeout();
    if (outcome.State == TSendQueue::TState::Full)
        TNotifyWindow::Enable(FNotifyWindow->Write, true);
    if (outcome.State != TSendQueue::TState::Failed)
        return true;
    LastSocketError = outcome.Error;
    return false;
}

void TStarSocket::HandleSocketEvent(const TMessage& message)
{
    // Notices of a socket that has been closed since are dropped.
    if (SocketHandle == INVALID_SOCKET || message.WParam != static_cast<WPARAM>(FGeneration))
        return;
    const std::uint16_t event = SelectEvent(message.LParam);
    const bool idle = FCountdown.IdleArmed();
    KillTimer();
    LastSocketError = SelectError(message.LParam);
    switch (event) {
    case FD_READ:
        if (idle)
            ArmIdleTimeout();
        if (FTls.Handshaking())
            ContinueHandshake();
        else
            DoSocketRead();
        break;
    case FD_WRITE:
        if (idle)
            ArmIdleTimeout();
        DoSocketWrite();
        break;
    case FD_CONNECT:
        IsConnected = true;
        if (LastSocketError == 0)
            ArmIdleTimeout();
        DoSocketConnect();
        break;
    case FD_CLOSE: {
        const std::uint64_t generation = FGeneration;
        if (FTls.Handshaking()) {
            TlsFailed(TTlsFilter::ClosedDuringHandshake(LastSocketError));
            IsConnected = false;
            break;
        }
        DoSocketClose();
        ReleaseUnlessReplaced(generation);
        IsConnected = false;
        break;
    }
    default:
        break;
    }
}

void TStarSocket::PostSocketEvent(std::uint16_t event, std::uint16_t error)
{
    PostMessage(WM_SOCKET, static_cast<WPARAM>(FGeneration), MakeSelectReply(event, error));
}

// Delivers a notice found by a readiness callback: at once when no posted
// notice of this component waits (the callback runs in the event loop, never
// inside a handler), else behind those, so that notices keep their order.
void TStarSocket::NoticeSocketEvent(std::uint16_t event, std::uint16_t error)
{
    if (FNotifyWindow->Queued() > 0) {
        PostSocketEvent(event, error);
        return;
    }
    TMessage message;
    message.Msg = WM_SOCKET;
    message.WParam = static_cast<WPARAM>(FGeneration);
    message.LParam = MakeSelectReply(event, error);
    HandleSocketEvent(message);
}

// The socket is readable: one receive takes what waits, and the owner hears
// of it. Nothing is read while the owner has bytes here it has not taken; the
// notice is off until it takes them (ReceiveData), as a select notice would be.
void TStarSocket::OnNotifierRead()
{
    if (SocketHandle == INVALID_SOCKET || FCloseNoticed || FReceived.Size() > 0) {
        TNotifyWindow::Enable(FNotifyWindow->Read, false);
        return;
    }
    const TReceiveBuffer::TOutcome fill = FReceived.Fill(SocketHandle, Functions());
    switch (fill.State) {
    case TReceiveBuffer::TFill::Nothing:
        return;
    case TReceiveBuffer::TFill::Data:
        NoticeSocketEvent(FD_READ, 0);
        return;
    case TReceiveBuffer::TFill::Closed:
    case TReceiveBuffer::TFill::Failed:
        FCloseNoticed = true;
        TNotifyWindow::Enable(FNotifyWindow->Read, false);
        NoticeSocketEvent(FD_CLOSE, fill.Error);
        return;
    }
}

void TStarSocket::OnNotifierWrite()
{
    if (SocketHandle == INVALID_SOCKET) {
        TNotifyWindow::Enable(FNotifyWindow->Write, false);
        return;
    }
    if (FConnecting) {
        int error = 0;
        unsigned length = sizeof error;
        if (Functions().getsockopt(SocketHandle, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0)
            ConnectCompleted();
        else if (error != EINPROGRESS && error != EALREADY)
            ConnectAttemptFailed(WinsockErrorFromErrno(error));
        return;
    }
    TNotifyWindow::Enable(FNotifyWindow->Write, false);
    const TSendQueue::TOutcome outcome = FSendQueue.Writable(SocketHandle, Functions());
    if (outcome.Sent && IsConnected)
        ArmIdleTimeout();
    switch (outcome.State) {
    case TSendQueue::TState::Failed:
        // Nobody waits for this write: report the broken connection as the
        // closed notice with its code.
        if (!FCloseNoticed) {
            FCloseNoticed = true;
            TNotifyWindow::Enable(FNotifyWindow->Read, false);
            PostSocketEvent(FD_CLOSE, outcome.Error);
        }
        return;
    case TSendQueue::TState::Full:
        TNotifyWindow::Enable(FNotifyWindow->Write, true);
        return;
    case TSendQueue::TState::Drained:
        if (outcome.NoticeWritable)
            NoticeSocketEvent(FD_WRITE, 0);
        return;
    }
}

void TStarSocket::ArmIdleTimeout() { FCountdown.ArmIdle(IdleSeconds()); }

void TStarSocket::RestartIdleTimeout()
{
    if (FCountdown.IdleArmed())
        ArmIdleTimeout();
}

int TStarSocket::IdleSeconds() const
{
    const int seconds = TimeoutIdle < 0 ? TimeoutConnect : TimeoutIdle;
    return FTls.Handshaking() && seconds <= 0 ? TlsHandshakeSeconds : seconds;
}


void TStarSocket::KillTimer() { FCountdown.Stop(); }

void TStarSocket::ReleaseDescriptor()
{
    TNotifyWindow::Attach(FNotifyWindow->Read, -1);
    TNotifyWindow::Attach(FNotifyWindow->Write, -1);
    if (SocketHandle != INVALID_SOCKET)
        Functions().closesocket(SocketHandle);
    SocketHandle = INVALID_SOCKET;
    FReceived.Clear();
}

// Closes the socket unless a hook has closed it or opened another since.
void TStarSocket::ReleaseUnlessReplaced(std::uint64_t generation)
{
    if (SocketHandle != INVALID_SOCKET && generation == FGeneration) {
        CancelLookup();
        KillTimer();
        ReleaseSocket();
    }
}

int TStarSocket::ReleaseSocket()
{
    TNotifyWindow::Attach(FNotifyWindow->Read, -1);
    TNotifyWindow::Attach(FNotifyWindow->Write, -1);
    int result = 0;
    if (Functions().closesocket(SocketHandle) != 0)
        result = LastError();
    SocketHandle = INVALID_SOCKET;
    IsConnected = false;
    ++FGeneration;
    FConnecting = false;
    FAttemptUsed = false;
    FCloseNoticed = false;
    FSendQueue.WriteWanted = false;
    FSendQueue.Clear();
    FReceived.Clear();
    FTls.Reset();
    return result;
}

}  // namespace fervane::net
