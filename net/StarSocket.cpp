#include "net/StarSocket.h"

#include "net/SocketFunctions.h"
#include "support/host/EventLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace fervane::net {

// The state a lookup worker shares with its component. The worker writes the
// result, then signals the event descriptor; whoever lets go last closes it,
// so a cancelled lookup may finish at any time after its component is gone.
struct TLookupRequest {
    std::mutex Mutex;
    int EventFd = -1;
    int Eai = 0;
    int Errno = 0;
    std::vector<TSocketAddress> Addresses;

    ~TLookupRequest()
    {
        if (EventFd >= 0)
            ::close(EventFd);
    }
};

namespace {

const QEvent::Type NotifyEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// A posted notice.
class TNotifyEvent final : public QEvent {
public:
    explicit TNotifyEvent(const TMessage& message) : QEvent(NotifyEventType), Message(message) {}
    TMessage Message;
};

// Parses a numeric IPv4 (the forms inet_addr takes) or IPv6 address, with or
// without brackets around IPv6.
bool ParseNumericAddress(std::string_view text, TSocketAddress& out)
{
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return false;
    std::string copy(text);
    in_addr v4{};
    if (::inet_aton(copy.c_str(), &v4) != 0) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr = v4;
        out = {};
        std::memcpy(&out.Storage, &sin, sizeof sin);
        out.Length = sizeof sin;
        return true;
    }
    if (copy.size() >= 2 && copy.front() == '[' && copy.back() == ']')
        copy = copy.substr(1, copy.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = v6;
        out = {};
        std::memcpy(&out.Storage, &sin6, sizeof sin6);
        out.Length = sizeof sin6;
        return true;
    }
    return false;
}

TSocketAddress NoAddress()
{
    // INADDR_NONE: what a text that is no address gives; a connect to it fails.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = INADDR_NONE;
    TSocketAddress address;
    std::memcpy(&address.Storage, &sin, sizeof sin);
    address.Length = sizeof sin;
    return address;
}

void SetPort(TSocketAddress& address, std::uint16_t port)
{
    if (address.Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address.Storage)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&address.Storage)->sin_port = htons(port);
}

// Host names we hand to the resolver: non-empty, at most 253 characters (254
// with a final dot), no blanks, control characters or NUL.
bool PlausibleHostName(std::string_view name)
{
    if (name.empty() || name.size() > 254 || (name.size() == 254 && name.back() != '.'))
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

std::uint16_t LastError() { return WinsockErrorFromErrno(errno); }

}  // namespace

// The notification object: receives the posted notices, the countdown ticks
// and the readiness of the socket and of the lookup.
class TNotifyWindow final : public QObject {
public:
    explicit TNotifyWindow(TStarSocket& owner)
        : FOwner(owner),
          Read(QSocketNotifier::Read, this),
          Write(QSocketNotifier::Write, this),
          Lookup(QSocketNotifier::Read, this)
    {
        Read.setEnabled(false);
        Write.setEnabled(false);
        Lookup.setEnabled(false);
        QObject::connect(&Read, &QSocketNotifier::activated, this, [this] { FOwner.OnNotifierRead(); });
        QObject::connect(&Write, &QSocketNotifier::activated, this, [this] { FOwner.OnNotifierWrite(); });
        QObject::connect(&Lookup, &QSocketNotifier::activated, this, [this] { FOwner.OnLookupDone(); });
    }

    // Points a notifier at a descriptor (-1: none); it stays disabled.
    static void Attach(QSocketNotifier& notifier, int fd)
    {
        notifier.setEnabled(false);
        notifier.setSocket(fd);
    }
    static void Enable(QSocketNotifier& notifier, bool on)
    {
        if (notifier.isValid() && notifier.isEnabled() != on)
            notifier.setEnabled(on);
    }

    bool event(QEvent* e) override
    {
        if (e->type() == NotifyEventType) {
            FOwner.WindowProc(static_cast<TNotifyEvent*>(e)->Message);
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override
    {
        TMessage message;
        message.Msg = WM_TIMER;
        message.WParam = static_cast<WPARAM>(e->timerId());
        FOwner.WindowProc(message);
    }

private:
    TStarSocket& FOwner;

public:
    QSocketNotifier Read;
    QSocketNotifier Write;
    QSocketNotifier Lookup;
};

// ---------------------------------------------------------------------------

TStarSocket::TStarSocket()
    : FNotifyWindow(std::make_unique<TNotifyWindow>(*this)), FServerAddress{NoAddress()}
{
}

TStarSocket::~TStarSocket()
{
    CancelLookup();
    KillTimer();
    // An open socket is closed here too: leaving it would leak the descriptor.
    if (SocketHandle != INVALID_SOCKET)
        ReleaseSocket();
    FNotifyWindow.reset();
    if (FStarted)
        StopWinsock();
    if (FBound)
        UnloadWinsock();
}

// --- Binding --------------------------------------------------------------

bool TStarSocket::LoadWinsock(std::string_view libraryName)
{
    FBound = false;
    if (FLibrary != nullptr) {  // keep the provider's load count balanced
        FLibrary->Unload();
        FLibrary = nullptr;
    }
    TSocketProvider* provider = FindSocketProvider(libraryName);
    if (provider == nullptr || !provider->Load())
        return false;
    if (!provider->Bind(SocketFunctions())) {
        provider->Unload();
        return false;
    }
    FLibrary = provider;
    FBound = true;
    return true;
}

bool TStarSocket::StartWinsock()
{
    if (FStarted)
        return true;
    if (!FBound)
        LoadWinsock();
    if (FBound) {
        const auto& table = SocketFunctions();
        if (table.startup != nullptr && table.startup() == 0)
            FStarted = true;
    }
    return FStarted;
}

void TStarSocket::StopWinsock()
{
    if (!FStarted)
        return;
    FStarted = false;
    if (SocketFunctions().cleanup != nullptr)
        SocketFunctions().cleanup();
}

void TStarSocket::UnloadWinsock()
{
    if (FStarted)
        StopWinsock();
    if (FBound) {
        if (FLibrary != nullptr)
            FLibrary->Unload();
        FLibrary = nullptr;
        FBound = false;
    }
}

void TStarSocket::SetWinsockStarted(bool value)
{
    if (value)
        StartWinsock();
    else
        UnloadWinsock();
}

// --- Properties -----------------------------------------------------------

void TStarSocket::SetMail_Server(std::string_view value)
{
    FMail_Server = std::string(value);
    TSocketAddress parsed;
    if (value.empty()) {
        ServerIP.clear();
        ServerName.clear();
    } else if (ParseNumericAddress(value, parsed)) {
        ServerIP = FMail_Server;
        ServerName.clear();
    } else {
        // Anything that is no numeric address is looked up, also a name that
        // begins with a digit ("163.example").
        ServerName = FMail_Server;
        ServerIP.clear();
    }
}

// --- Operations -----------------------------------------------------------

void TStarSocket::CreateSocket()
{
    if (SocketHandle != INVALID_SOCKET)
        return;
    const auto& table = SocketFunctions();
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
    FTlsError.clear();
    LastSocketError = 0;
}

void TStarSocket::SetServerAddress(std::string_view address)
{
    TSocketAddress parsed;
    if (!ParseNumericAddress(address, parsed))
        parsed = NoAddress();
    FServerAddress = {parsed};
}

void TStarSocket::SetServerPort(std::uint16_t port) { FServerPort = port; }

void TStarSocket::ResolveHost(std::string_view name)
{
    if (FLookupId != 0)
        return;
    FHostName = std::string(name);
    const auto& table = SocketFunctions();
    if (table.getaddrinfo == nullptr || table.freeaddrinfo == nullptr) {
        LastSocketError = WSANOTINITIALISED;
        return;
    }
    const std::uint64_t id = ++FLookupCounter;
    if (!PlausibleHostName(name)) {
        // Refused without asking the resolver; reported like any failed lookup.
        FLookupId = id;
        PostMessage(WM_USER, static_cast<WPARAM>(id), MakeSelectReply(0, WSAHOST_NOT_FOUND));
        LastSocketError = 0;
        StartTimeout(TimeoutArp);
        return;
    }

    auto request = std::make_shared<TLookupRequest>();
    request->EventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (request->EventFd < 0) {
        LastSocketError = LastError();
        return;
    }
    try {
        std::thread([request, host = FHostName, resolve = table.getaddrinfo, release = table.freeaddrinfo] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            const int eai = resolve(host.c_str(), nullptr, &hints, &list);
            const int err = errno;
            {
                std::lock_guard<std::mutex> lock(request->Mutex);
                request->Eai = eai;
                request->Errno = err;
                for (addrinfo* ai = list; eai == 0 && ai != nullptr; ai = ai->ai_next) {
                    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addr == nullptr ||
                        ai->ai_addrlen > sizeof(sockaddr_storage))
                        continue;
                    TSocketAddress address;
                    std::memcpy(&address.Storage, ai->ai_addr, ai->ai_addrlen);
                    address.Length = ai->ai_addrlen;
                    request->Addresses.push_back(address);
                }
            }
            if (list != nullptr)
                release(list);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(request->EventFd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error&) {
        LastSocketError = WSAENOBUFS;
        return;
    }
    FLookup = request;
    FLookupId = id;
    TNotifyWindow::Attach(FNotifyWindow->Lookup, request->EventFd);
    TNotifyWindow::Enable(FNotifyWindow->Lookup, true);
    LastSocketError = 0;
    StartTimeout(TimeoutArp);
}

void TStarSocket::UseResolvedAddress()
{
    FServerAddress = FResolvedAddress.empty() ? std::vector<TSocketAddress>{NoAddress()} : FResolvedAddress;
}

std::string TStarSocket::AddressText() const
{
    const TSocketAddress address = FServerAddress.empty() ? NoAddress() : FServerAddress.front();
    char text[INET6_ADDRSTRLEN + 1] = {};
    if (address.Family() == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address.Storage);
        if (::inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text) == nullptr)
            return {};
    } else {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&address.Storage);
        if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr)
            return {};
    }
    return text;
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
    const auto& table = SocketFunctions();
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
        error = WinsockErrorFromErrno(err);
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
    if (FAddressIndex > 0 && FAddressIndex < FServerAddress.size()) {
        const std::vector<TSocketAddress> all = FServerAddress;
        FServerAddress = {all[FAddressIndex]};
        ServerIP = AddressText();
        FServerAddress = all;
    }
    const auto& table = SocketFunctions();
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
    if (FTls)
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
    const ssize_t sent = SocketFunctions().send(SocketHandle, buffer, static_cast<std::size_t>(length), 0);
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
        FWriteWanted = true;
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
    if (FTls)
        return ReceiveTls(static_cast<char*>(buffer), capacity);
    const ssize_t got = SocketFunctions().recv(SocketHandle, buffer, static_cast<std::size_t>(capacity), 0);
    // Reading re-enables the data notice, as with the select model: one
    // notice per arrival, a new one only after the data was asked for.
    if (!FCloseNoticed)
        TNotifyWindow::Enable(FNotifyWindow->Read, true);
    if (got > 0) {
        LastSocketError = 0;
        RestartIdleTimeout();
        return static_cast<int>(got);
    }
    if (got == 0)
        return 0;  // the peer closed; the closed notice follows
    LastSocketError = LastError();
    if (LastSocketError == WSAEWOULDBLOCK)
        LastSocketError = 0;
    return 0;
}

int TStarSocket::CloseSocket()
{
    CancelLookup();
    KillTimer();
    if (SocketHandle == INVALID_SOCKET)
        return -1;
    if (FTls && TlsEstablished()) {
        // The close_notify alert, if the socket takes it now; no waiting.
        FTls->Shutdown();
        std::string alert;
        if (FTls->TakeCiphertext(alert) && PendingData() == 0)
            SocketFunctions().send(SocketHandle, alert.data(), alert.size(), MSG_NOSIGNAL);
    }
    LastSocketError = ReleaseSocket();
    return LastSocketError;
}

std::string TStarSocket::LocalHostName()
{
    char name[256] = {};
    const auto& table = SocketFunctions();
    if (table.gethostname == nullptr) {
        LastSocketError = WSANOTINITIALISED;
        return {};
    }
    const int result = table.gethostname(name, 255);
    LastSocketError = result == 0 ? 0 : LastError();
    name[255] = '\0';
    return result == 0 ? std::string(name) : std::string();
}

void TStarSocket::StartTimeout(int seconds)
{
    KillTimer();
    FIdleArmed = false;
    if (seconds <= 0)
        return;
    FCountdown = seconds;
    FTimerId = FNotifyWindow->startTimer(1000);
}

// --- Bulk sending -----------------------------------------------------------

void TStarSocket::QueueData(std::string_view bytes)
{
    if (FTls) {
        if (FTlsHandshaking) {
            FTlsHeld.append(bytes);
            return;
        }
        if (!FTlsError.empty())
            return;
        if (!FTls->Write(bytes)) {
            FTlsError = FTls->Error();
            return;
        }
        std::string cipher;
        FTls->TakeCiphertext(cipher);
        bytes = cipher;
        if (FSendOffset > 0 && FSendOffset >= FSendQueue.size() / 2) {
            FSendQueue.erase(0, FSendOffset);
            FSendOffset = 0;
        }
        FSendQueue.append(bytes);
        return;
    }
    if (FSendOffset > 0 && FSendOffset >= FSendQueue.size() / 2) {
        FSendQueue.erase(0, FSendOffset);
        FSendOffset = 0;
    }
    FSendQueue.append(bytes);
}

std::size_t TStarSocket::FlushData()
{
    if (SocketHandle == INVALID_SOCKET) {
        LastSocketError = WSAENOTSOCK;
        FSendQueue.clear();
        FSendOffset = 0;
        return 0;
    }
    LastSocketError = 0;
    if (FTls && !FTlsError.empty()) {
        LastSocketError = WSAECONNABORTED;
        FSendQueue.clear();
        FSendOffset = 0;
        return 0;
    }
    WriteQueue();
    return PendingData();
}

// Writes queued bytes until the socket is full; false on an error (the queue
// is dropped, LastSocketError holds the code).
bool TStarSocket::WriteQueue()
{
    const auto& table = SocketFunctions();
    while (FSendOffset < FSendQueue.size()) {
        const ssize_t sent = table.send(SocketHandle, FSendQueue.data() + FSendOffset,
                                        FSendQueue.size() - FSendOffset, 0);
        if (sent > 0) {
            FSendOffset += static_cast<std::size_t>(sent);
            if (IsConnected)
                ArmIdleTimeout();
            continue;
        }
        const std::uint16_t error = sent < 0 ? LastError() : WSAEWOULDBLOCK;
        if (error == WSAEWOULDBLOCK) {
            TNotifyWindow::Enable(FNotifyWindow->Write, true);
            return true;
        }
        LastSocketError = error;
        FSendQueue.clear();
        FSendOffset = 0;
        return false;
    }
    FSendQueue.clear();
    FSendOffset = 0;
    return true;
}

void TStarSocket::WaitWritable()
{
    if (SocketHandle == INVALID_SOCKET)
        return;
    if (!FConnecting) {
        FWriteWanted = true;
        TNotifyWindow::Enable(FNotifyWindow->Write, true);
    }
    host::WaitMessage();
}

void TStarSocket::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    message.LParam = lParam;
    QCoreApplication::postEvent(FNotifyWindow.get(), new TNotifyEvent(message));
}

// --- Notices ----------------------------------------------------------------

void TStarSocket::DoWindowMessage(TMessage& message)
{
    if (OnWindowMessage)
        OnWindowMessage(message);
}
void TStarSocket::DoSocketConnect()
{
    if (OnSocketConnect)
        OnSocketConnect(*this);
}
void TStarSocket::DoSocketClose()
{
    if (OnSocketClose)
        OnSocketClose(*this);
}
void TStarSocket::DoSocketTimeout()
{
    if (OnSocketTimeout)
        OnSocketTimeout(*this);
}
void TStarSocket::DoSocketRead()
{
    if (OnSocketRead)
        OnSocketRead(*this);
}
void TStarSocket::DoSocketWrite()
{
    if (OnSocketWrite)
        OnSocketWrite(*this);
}
void TStarSocket::DoTlsDone()
{
    if (OnTlsDone)
        OnTlsDone(*this);
}

void TStarSocket::WindowProc(TMessage& message)
{
    if (message.Msg > WM_SOCKET) {
        DoWindowMessage(message);
        return;
    }
    switch (message.Msg) {
    case WM_QUERYENDSESSION:
        message.Result = 1;
        return;
    case WM_TIMER:
        if (FTimerId == 0 || static_cast<int>(message.WParam) != FTimerId)
            return;
        if (--FCountdown > 0)
            return;
        CloseSocket();
        DoSocketTimeout();
        return;
    case WM_USER: {
        // A lookup that was cancelled or superseded is dropped.
        if (FLookupId == 0 || message.WParam != static_cast<WPARAM>(FLookupId))
            return;
        KillTimer();
        LastSocketError = SelectError(message.LParam);
        if (LastSocketError == 0)
            FResolvedAddress = FLookupResult;
        FLookupResult.clear();
        FLookupId = 0;
        FLookup.reset();
        HostResolved();
        return;
    }
    case WM_SOCKET:
        HandleSocketEvent(message);
        return;
    default:
        return;
    }
}

void TStarSocket::HandleSocketEvent(const TMessage& message)
{
    // Notices of a socket that has been closed since are dropped.
    if (SocketHandle == INVALID_SOCKET || message.WParam != static_cast<WPARAM>(FGeneration))
        return;
    const std::uint16_t event = SelectEvent(message.LParam);
    const bool idle = FIdleArmed;
    KillTimer();
    LastSocketError = SelectError(message.LParam);
    switch (event) {
    case FD_READ:
        if (idle)
            ArmIdleTimeout();
        if (FTlsHandshaking)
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
        if (FTlsHandshaking) {
            TlsFailed(LastSocketError != 0 ? "the connection broke during the TLS handshake (error "
                          + std::to_string(LastSocketError) + ")"
                                           : "the server closed the connection during the TLS handshake");
            IsConnected = false;
            break;
        }
        DoSocketClose();
        if (SocketHandle != INVALID_SOCKET && generation == FGeneration) {
            CancelLookup();
            KillTimer();
            ReleaseSocket();
        }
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

void TStarSocket::OnNotifierRead()
{
    TNotifyWindow::Enable(FNotifyWindow->Read, false);
    if (SocketHandle == INVALID_SOCKET || FCloseNoticed)
        return;
    char probe = 0;
    const ssize_t got = SocketFunctions().recv(SocketHandle, &probe, 1, MSG_PEEK);
    if (got > 0) {
        PostSocketEvent(FD_READ, 0);
        return;
    }
    const std::uint16_t error = got == 0 ? 0 : LastError();
    if (error == WSAEWOULDBLOCK) {
        TNotifyWindow::Enable(FNotifyWindow->Read, true);
        return;
    }
    FCloseNoticed = true;
    PostSocketEvent(FD_CLOSE, error);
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
        if (SocketFunctions().getsockopt(SocketHandle, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0)
            ConnectCompleted();
        else if (error != EINPROGRESS && error != EALREADY)
            ConnectAttemptFailed(WinsockErrorFromErrno(error));
        return;
    }
    TNotifyWindow::Enable(FNotifyWindow->Write, false);
    const bool hadQueue = PendingData() > 0;
    if (hadQueue) {
        const std::uint16_t saved = LastSocketError;
        if (!WriteQueue()) {
            // Nobody waits for this write: report the broken connection as
            // the closed notice with its code.
            const std::uint16_t error = LastSocketError;
            LastSocketError = saved;
            if (!FCloseNoticed) {
                FCloseNoticed = true;
                TNotifyWindow::Enable(FNotifyWindow->Read, false);
                PostSocketEvent(FD_CLOSE, error);
            }
            return;
        }
        if (PendingData() > 0)
            return;  // WriteQueue re-armed the notifier
    }
    if (hadQueue || FWriteWanted) {
        FWriteWanted = false;
        PostSocketEvent(FD_WRITE, 0);
    }
}

void TStarSocket::OnLookupDone()
{
    TNotifyWindow::Enable(FNotifyWindow->Lookup, false);
    if (!FLookup)
        return;
    int eai = 0;
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(FLookup->Mutex);
        eai = FLookup->Eai;
        err = FLookup->Errno;
        FLookupResult = FLookup->Addresses;
    }
    std::uint16_t error = WinsockErrorFromLookup(eai, err);
    if (error == 0 && FLookupResult.empty())
        error = WSANO_DATA;
    PostMessage(WM_USER, static_cast<WPARAM>(FLookupId), MakeSelectReply(0, error));
}

// --- TLS --------------------------------------------------------------------

void TStarSocket::StartTls(const TTlsOptions& options)
{
    FTlsError.clear();
    if (SocketHandle == INVALID_SOCKET || !IsConnected || FConnecting) {
        LastSocketError = WSAENOTCONN;
        return;
    }
    FTls = std::make_unique<TTlsSession>(options);
    FTlsHandshaking = true;
    FTlsHeld.clear();
    LastSocketError = 0;
    ArmIdleTimeout();
    // The first flight goes out from the event loop, like every later step,
    // so the outcome always arrives as a notice.
    PostSocketEvent(FD_READ, 0);
}

void TStarSocket::ContinueHandshake()
{
    const auto& table = SocketFunctions();
    char raw[16384];
    for (int round = 0; round < 64; ++round) {
        const ssize_t got = table.recv(SocketHandle, raw, sizeof raw, 0);
        if (got > 0) {
            FTls->PutCiphertext(std::string_view(raw, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && LastError() != WSAEWOULDBLOCK) {
            TlsFailed("the connection broke during the TLS handshake (error " + std::to_string(LastError()) + ")");
            return;
        }
        break;  // nothing more now, or the peer closed (the close notice follows)
    }
    if (!FCloseNoticed)
        TNotifyWindow::Enable(FNotifyWindow->Read, true);
    const TTlsSession::TStep step = FTls->Handshake();
    if (!FlushTlsOutput()) {
        TlsFailed("the connection broke during the TLS handshake (error " + std::to_string(LastSocketError) + ")");
        return;
    }
    if (step == TTlsSession::TStep::Failed) {
        TlsFailed(FTls->Error());
        return;
    }
    if (step == TTlsSession::TStep::Again)
        return;
    FTlsHandshaking = false;
    if (!FTlsHeld.empty()) {
        const std::string held = std::move(FTlsHeld);
        FTlsHeld.clear();
        QueueData(held);
        WriteQueue();
    }
    const std::uint64_t generation = FGeneration;
    LastSocketError = 0;
    if (IsConnected)
        ArmIdleTimeout();
    DoTlsDone();
    // Text that came with the last handshake flight is read now.
    if (SocketHandle != INVALID_SOCKET && generation == FGeneration)
        PostSocketEvent(FD_READ, 0);
}

void TStarSocket::TlsFailed(const std::string& reason)
{
    FTlsHandshaking = false;
    FTlsError = reason.empty() ? std::string("TLS handshake failed") : reason;
    const std::uint64_t generation = FGeneration;
    LastSocketError = WSAECONNABORTED;
    DoTlsDone();
    // Nothing more may pass over a connection whose security failed.
    if (SocketHandle != INVALID_SOCKET && generation == FGeneration) {
        CancelLookup();
        KillTimer();
        ReleaseSocket();
    }
    LastSocketError = WSAECONNABORTED;
}

// Moves what the TLS layer produced into the send queue and writes; false on
// a socket error (LastSocketError holds it).
bool TStarSocket::FlushTlsOutput()
{
    std::string cipher;
    if (!FTls->TakeCiphertext(cipher))
        return true;
    if (FSendOffset > 0 && FSendOffset >= FSendQueue.size() / 2) {
        FSendQueue.erase(0, FSendOffset);
        FSendOffset = 0;
    }
    FSendQueue.append(cipher);
    return WriteQueue();
}

int TStarSocket::ReceiveTls(char* buffer, int capacity)
{
    const auto& table = SocketFunctions();
    LastSocketError = 0;
    if (FTlsHandshaking || !FTlsError.empty()) {
        if (!FTlsError.empty())
            LastSocketError = WSAECONNABORTED;
        return 0;
    }
    char raw[16384];
    for (int round = 0; round < 64; ++round) {
        const int got = FTls->Read(buffer, capacity);
        if (!FlushTlsOutput())
            return 0;
        if (got > 0)
            return got;
        if (got < 0) {
            if (!FTls->Error().empty()) {
                FTlsError = FTls->Error();
                LastSocketError = WSAECONNABORTED;
            }
            return 0;  // close_notify: the closed notice follows
        }
        const ssize_t in = table.recv(SocketHandle, raw, sizeof raw, 0);
        if (!FCloseNoticed)
            TNotifyWindow::Enable(FNotifyWindow->Read, true);
        if (in > 0) {
            RestartIdleTimeout();
            FTls->PutCiphertext(std::string_view(raw, static_cast<std::size_t>(in)));
            continue;
        }
        if (in < 0) {
            LastSocketError = LastError();
            if (LastSocketError == WSAEWOULDBLOCK)
                LastSocketError = 0;
        }
        return 0;
    }
    return 0;
}

int TStarSocket::SendTls(const char* buffer, int length)
{
    constexpr std::size_t kHeldLimit = 256 * 1024;
    if (FTlsHandshaking) {
        FTlsHeld.append(buffer, static_cast<std::size_t>(length));
        LastSocketError = 0;
        return length;
    }
    if (!FTlsError.empty()) {
        LastSocketError = WSAECONNABORTED;
        return 0;
    }
    if (PendingData() > kHeldLimit) {
        if (!WriteQueue())
            return 0;
        if (PendingData() > kHeldLimit) {
            LastSocketError = 0;
            FWriteWanted = true;
            TNotifyWindow::Enable(FNotifyWindow->Write, true);
            return 0;
        }
    }
    if (!FTls->Write(std::string_view(buffer, static_cast<std::size_t>(length)))) {
        FTlsError = FTls->Error();
        LastSocketError = WSAECONNABORTED;
        return 0;
    }
    if (!FlushTlsOutput())
        return 0;
    LastSocketError = 0;
    return length;
}

// --- Internals --------------------------------------------------------------

void TStarSocket::ArmIdleTimeout()
{
    const int seconds = IdleSeconds();
    if (seconds <= 0)
        return;
    // A fresh timer, so the server gets whole seconds from now on.
    if (FTimerId != 0)
        FNotifyWindow->killTimer(FTimerId);
    FTimerId = FNotifyWindow->startTimer(1000);
    FCountdown = seconds;
    FIdleArmed = true;
}

void TStarSocket::RestartIdleTimeout()
{
    if (FIdleArmed)
        ArmIdleTimeout();
}

int TStarSocket::IdleSeconds() const
{
    const int seconds = TimeoutIdle < 0 ? TimeoutConnect : TimeoutIdle;
    return FTlsHandshaking && seconds <= 0 ? TlsHandshakeSeconds : seconds;
}

void TStarSocket::CancelLookup()
{
    if (FLookupId == 0)
        return;
    TNotifyWindow::Enable(FNotifyWindow->Lookup, false);
    FNotifyWindow->Lookup.setSocket(-1);
    FLookup.reset();  // the worker finishes on its own and is forgotten
    FLookupResult.clear();
    FLookupId = 0;
}

void TStarSocket::KillTimer()
{
    if (FTimerId != 0)
        FNotifyWindow->killTimer(FTimerId);
    FTimerId = 0;
    FIdleArmed = false;
}

void TStarSocket::ReleaseDescriptor()
{
    TNotifyWindow::Attach(FNotifyWindow->Read, -1);
    TNotifyWindow::Attach(FNotifyWindow->Write, -1);
    if (SocketHandle != INVALID_SOCKET)
        SocketFunctions().closesocket(SocketHandle);
    SocketHandle = INVALID_SOCKET;
}

int TStarSocket::ReleaseSocket()
{
    TNotifyWindow::Attach(FNotifyWindow->Read, -1);
    TNotifyWindow::Attach(FNotifyWindow->Write, -1);
    int result = 0;
    if (SocketFunctions().closesocket(SocketHandle) != 0)
        result = LastError();
    SocketHandle = INVALID_SOCKET;
    IsConnected = false;
    ++FGeneration;
    FConnecting = false;
    FAttemptUsed = false;
    FCloseNoticed = false;
    FWriteWanted = false;
    FSendQueue.clear();
    FSendOffset = 0;
    FTls.reset();
    FTlsHandshaking = false;
    FTlsHeld.clear();
    return result;
}

}  // namespace fervane::net
