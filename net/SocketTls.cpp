#include "net/StarSocket.h"

#include "net/NotifyWindow.h"

#include <cerrno>

// TStarSocket over its TLS filter: the handshake as notices arrive, and
// plain text in and out once it is done.

namespace fervane::net {

ssize_t TStarSocket::TWire::ReceiveCipher(char* buffer, std::size_t capacity)
{
    // Ciphertext comes through the same buffer as plain text.
    if (Owner.FReceived.Size() == 0) {
        const TReceiveBuffer::TOutcome fill = Owner.ReceiveMore();
        if (fill.State == TReceiveBuffer::TFill::Closed)
            return 0;
        if (fill.State != TReceiveBuffer::TFill::Data) {
            if (fill.State == TReceiveBuffer::TFill::Nothing)
                errno = EAGAIN;
            return -1;
        }
    }
    if (!Owner.FCloseNoticed)
        TNotifyWindow::Enable(Owner.FNotifyWindow->Read, true);
    return static_cast<ssize_t>(Owner.FReceived.Take(buffer, capacity));
}

std::uint16_t TStarSocket::TWire::SendCipher(std::string_view bytes)
{
    Owner.FSendQueue.Append(bytes);
    return Owner.WriteQueue() ? 0 : Owner.LastSocketError;
}

void TStarSocket::StartTls(const TTlsOptions& options)
{
    FTls.ClearError();
    if (SocketHandle == INVALID_SOCKET || !IsConnected || FConnecting) {
        LastSocketError = WSAENOTCONN;
        return;
    }
    FTls.Start(options);
    LastSocketError = 0;
    ArmIdleTimeout();
    // The first flight goes out from the event loop, like every later step,
    // so the outcome always arrives as a notice.
    PostSocketEvent(FD_READ, 0);
}

void TStarSocket::ContinueHandshake()
{
    std::string reason;
    switch (FTls.ContinueHandshake(FWire, reason)) {
    case TTlsFilter::TProgress::Failed:
        TlsFailed(reason);
        return;
    case TTlsFilter::TProgress::Again:
        return;
    case TTlsFilter::TProgress::Done:
        break;
    }
    if (const std::string held = FTls.TakeHeld(); !held.empty()) {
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
    FTls.Fail(reason);
    const std::uint64_t generation = FGeneration;
    LastSocketError = WSAECONNABORTED;
    DoTlsDone();
    // Nothing more may pass over a connection whose security failed.
    ReleaseUnlessReplaced(generation);
    LastSocketError = WSAECONNABORTED;
}

int TStarSocket::ReceiveTls(char* buffer, int capacity)
{
    LastSocketError = 0;
    std::uint16_t error = 0;
    const int got = FTls.Read(FWire, buffer, capacity, error);
    LastSocketError = error;
    return got;
}

int TStarSocket::SendTls(const char* buffer, int length)
{
    const std::string_view bytes(buffer, static_cast<std::size_t>(length));
    if (FTls.Handshaking()) {
        FTls.Hold(bytes);
        LastSocketError = 0;
        return length;
    }
    if (FTls.Failed()) {
        LastSocketError = WSAECONNABORTED;
        return 0;
    }
    if (FSendQueue.OverBound()) {
        if (!WriteQueue())
            return 0;
        if (FSendQueue.OverBound()) {
            LastSocketError = 0;
            FSendQueue.WriteWanted = true;
            TNotifyWindow::Enable(FNotifyWindow->Write, true);
            return 0;
        }
    }
    std::uint16_t error = 0;
    if (!FTls.Write(FWire, bytes, error)) {
        LastSocketError = error;
        return 0;
    }
    LastSocketError = 0;
    return length;
}

void TStarSocket::QueueTls(std::string_view bytes)
{
    if (FTls.Handshaking()) {
        FTls.Hold(bytes);
        return;
    }
    if (std::string cipher; FTls.Encrypt(bytes, cipher))
        FSendQueue.Append(cipher);
}

}  // namespace fervane::net
