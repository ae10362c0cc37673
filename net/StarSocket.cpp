/*
 * Binds the socket operations, looks the server up and hands queued notices to their handlers.
 * Starting binds a provider if needed and then initialises it; stopping and unloading undo this in
 * reverse. A lookup's outcome is not acted on at once but posted as a message, which WindowProc
 * routes back to LookupNotice, and that stores the addresses and calls HostResolved. The pending
 * lookup's number ties these steps together: a notice with another number is dropped. The same
 * message path carries timer ticks and socket events.
 */
#include "net/StarSocket.h"

#include "net/NotifyWindow.h"

#include <cerrno>

namespace fervane::net {

// The countdown takes a reference to the notify window, so FNotifyWindow has to stay declared
// before FCountdown.
TStarSocket::TStarSocket(const TSocketContext& context)
    : FContext(context),
      FNotifyWindow(std::make_unique<TNotifyWindow>(*this)),
      FServerAddress{NoAddress()},
      FLookup([this] { OnLookupDone(); }),
      FCountdown(*FNotifyWindow)
{
}

TStarSocket::~TStarSocket()
{
    // Teardown runs from the users of the window and the socket operations down to the binding
    // itself: lookup and timer first, then the socket, the window, the cleanup and last the
    // provider.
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

const TSocketFunctions& TStarSocket::Functions() const
{
    // A table in the context takes precedence over the process-wide one.
    return FContext.Functions != nullptr ? *FContext.Functions : SocketFunctions();
}

// --- Binding --------------------------------------------------------------

bool TStarSocket::LoadWinsock(std::string_view libraryName)
{
    // Cleared first, so any failure below leaves the component unbound, even if it was bound
    // before.
    FBound = false;
    if (FLibrary != nullptr) {  // keep the provider's load count balanced
        FLibrary->Unload();
        FLibrary = nullptr;
    }
    const bool defaultName = libraryName.empty() || libraryName == DefaultSocketLibrary;
    // The context's provider stands in only for the default library; any other name goes to the
    // process-wide search.
    TSocketProvider* provider =
        FContext.Provider != nullptr && defaultName ? FContext.Provider : FindSocketProvider(libraryName);
    if (provider == nullptr || !provider->Load())
        return false;
    if (!provider->Bind(FContext.Functions != nullptr ? *FContext.Functions : SocketFunctions())) {
        // Gives back the load just taken, as FLibrary does not record it yet and UnloadWinsock
        // would miss it.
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
        const auto& table = Functions();
        // A failed startup keeps the binding, so a later call tries the startup again without
        // loading.
        if (table.startup != nullptr && table.startup() == 0)
            FStarted = true;
    }
    return FStarted;
}

void TStarSocket::StopWinsock()
{
    if (!FStarted)
        return;
    // The flag falls before the cleanup call, so stopping again, as the destructor may, does not
    // run it twice.
    FStarted = false;
    if (Functions().cleanup != nullptr)
        Functions().cleanup();
}

void TStarSocket::UnloadWinsock()
{
    // The cleanup has to run while the provider is still loaded.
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
    // Not symmetrical: false also drops the binding, so the next true loads the default library
    // anew.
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
        // Also discards an address kept from an earlier lookup; otherwise ConnectKnownAddress
        // would go to the previous server.
        ServerIP.clear();
    }
}

void TStarSocket::SetServerAddress(std::string_view address)
{
    TSocketAddress parsed;
    // Text that does not parse replaces the old address too, so a connect cannot go to a stale
    // server.
    if (!ParseNumericAddress(address, parsed))
        parsed = NoAddress();
    FServerAddress = {parsed};
}

void TStarSocket::SetServerPort(std::uint16_t port) { FServerPort = port; }

void TStarSocket::UseResolvedAddress()
{
    FServerAddress = FResolvedAddress.empty() ? std::vector<TSocketAddress>{NoAddress()} : FResolvedAddress;
}

std::string TStarSocket::AddressText() const
{
    return NumericText(FServerAddress.empty() ? NoAddress() : FServerAddress.front());
}

bool TStarSocket::ConnectKnownAddress()
{
    if (ServerIP.empty())
        return false;
    SetServerAddress(ServerIP);
    SetServerPort(Mail_Port);
    ConnectSocket();
    // True says that the connect was begun, not that it succeeded.
    return true;
}

void TStarSocket::TakeResolvedAddress()
{
    UseResolvedAddress();
    SetServerPort(Mail_Port);
    ServerIP = AddressText();
}

std::string TStarSocket::LocalHostName()
{
    char name[256] = {};
    const auto& table = Functions();
    if (table.gethostname == nullptr) {
        LastSocketError = WSANOTINITIALISED;
        return {};
    }
    const int result = table.gethostname(name, 255);
    // errno is read straight after the call, before anything else can change it.
    LastSocketError = result == 0 ? 0 : WinsockErrorFromErrno(errno);
    // A name cut to fit may come back without its end mark.
    name[255] = '\0';
    return result == 0 ? std::string(name) : std::string();
}

// --- Lookup -----------------------------------------------------------------

void TStarSocket::ResolveHost(std::string_view name)
{
    if (FLookupId != 0)
        return;
    FHostName = std::string(name);
    const auto& table = Functions();
    if (table.getaddrinfo == nullptr || table.freeaddrinfo == nullptr) {
        LastSocketError = WSANOTINITIALISED;
        return;
    }
    // Numbers are not reused, even when the start fails, so a late notice cannot match a newer
    // lookup. The first is 1, because 0 means none pending.
    const std::uint64_t id = ++FLookupCounter;
    if (!PlausibleHostName(name)) {
        // Refused without asking the resolver; reported like any failed lookup.
        FLookupId = id;
        // Posted rather than reported directly, so HostResolved does not run inside the caller's
        // ResolveHost.
        PostMessage(WM_USER, static_cast<WPARAM>(id), MakeSelectReply(0, WSAHOST_NOT_FOUND));
        LastSocketError = 0;
        StartTimeout(TimeoutArp);
        return;
    }
    // A lookup that cannot start is reported only through LastSocketError: no number is set, no
    // countdown starts and HostResolved is not called.
    if (const std::uint16_t error = FLookup.Start(FHostName, table)) {
        LastSocketError = error;
        return;
    }
    FLookupId = id;
    LastSocketError = 0;
    StartTimeout(TimeoutArp);
}

void TStarSocket::OnLookupDone()
{
    // Parked in FLookupResult until the notice is accepted; a cancel in between leaves
    // FResolvedAddress untouched.
    const std::uint16_t error = FLookup.Outcome(FLookupResult);
    PostMessage(WM_USER, static_cast<WPARAM>(FLookupId), MakeSelectReply(0, error));
}

void TStarSocket::LookupNotice(const TMessage& message)
{
    // A lookup that was cancelled or superseded is dropped.
    if (FLookupId == 0 || message.WParam != static_cast<WPARAM>(FLookupId))
        return;
    KillTimer();
    LastSocketError = SelectError(message.LParam);
    // After a failure the addresses of the last good lookup remain, so HostResolved must check
    // LastSocketError before using them.
    if (LastSocketError == 0)
        FResolvedAddress = FLookupResult;
    FLookupResult.clear();
    // Reset before HostResolved, so that an override may start another lookup; ResolveHost would
    // ignore it while a number is set.
    FLookupId = 0;
    FLookup.Cancel();
    HostResolved();
}

void TStarSocket::CancelLookup()
{
    if (FLookupId == 0)
        return;
    FLookup.Cancel();  // the worker finishes on its own and is forgotten
    FLookupResult.clear();
    // A notice already in the queue is dropped by LookupNotice once this is 0.
    FLookupId = 0;
}

// --- Notices ----------------------------------------------------------------

void TStarSocket::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    message.LParam = lParam;
    FNotifyWindow->Post(message);
}

// This and the handlers below only call the hook; an override that should keep the hook working
// has to call the base version.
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
        // A non-zero result agrees to the end of the session.
        message.Result = 1;
        return;
    case WM_TIMER:
        if (!FCountdown.Tick(static_cast<int>(message.WParam)))
            return;
        // Closed before the handler runs, so the handler finds no open socket. One countdown
        // serves lookup, connect and inactivity, so this may end any of them.
        CloseSocket();
        DoSocketTimeout();
        return;
    case WM_USER:
        LookupNotice(message);
        return;
    case WM_SOCKET:
        HandleSocketEvent(message);
        return;
    default:
        return;
    }
}

}  // namespace fervane::net
