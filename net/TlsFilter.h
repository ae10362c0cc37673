#pragma once

// The TLS layer of a socket: plain text in and out of a TTlsSession, the
// ciphertext through the socket's link. It drives the handshake as bytes
// arrive, holds the plain text handed over while the handshake runs (it goes
// out, encrypted, once the handshake is done) and remembers why TLS failed;
// nothing passes over a connection whose TLS failed.

#include "net/TlsSession.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace fervane::net {

// What the filter needs of the socket beneath it.
class TCipherLink {
public:
    // One receive of ciphertext: as recv (-1 with errno set).
    virtual ssize_t ReceiveCipher(char* buffer, std::size_t capacity) = 0;
    // Sends ciphertext after what is queued; 0 or the Winsock error.
    virtual std::uint16_t SendCipher(std::string_view bytes) = 0;

protected:
    ~TCipherLink() = default;
};

// What the last handshake learnt of the server, kept after the connection
// closed: for telling the user how a test connection went.
struct TTlsPeer {
    std::string Protocol;     // "TLSv1.3" once established; empty otherwise
    std::string Fingerprint;  // SHA-256 of the server's certificate, when one came
    bool CertificateRefused = false;  // the handshake failed on that certificate
};

class TTlsFilter {
public:
    enum class TProgress { Again, Done, Failed };

    void Start(const TTlsOptions& options);
    // The socket closed: the session and held text go; the error stays.
    void Reset();
    void ClearError() { FError.clear(); }
    // Marks the failure (an empty reason gets a general one).
    void Fail(const std::string& reason);

    bool Active() const { return FSession != nullptr; }
    bool Handshaking() const { return FHandshaking; }
    bool Established() const { return FSession != nullptr && !FHandshaking && FError.empty(); }
    bool Failed() const { return !FError.empty(); }
    const std::string& Error() const { return FError; }
    const TTlsPeer& Peer() const { return FPeer; }

    // Reads what arrived into the handshake and sends its answer. Failed:
    // `reason` says why (nothing is marked yet).
    TProgress ContinueHandshake(TCipherLink& link, std::string& reason);
    // Why the handshake failed when the connection closed (error 0: by the
    // server) under it.
    static std::string ClosedDuringHandshake(std::uint16_t error);
    // Keeps plain text until the handshake is done.
    void Hold(std::string_view bytes) { FHeld.append(bytes); }
    std::string TakeHeld();

    // Plain text received (0: none now; `error` is 0 or the Winsock code).
    int Read(TCipherLink& link, char* buffer, int capacity, std::uint16_t& error);
    // Encrypts and sends; false with `error` on a failure.
    bool Write(TCipherLink& link, std::string_view bytes, std::uint16_t& error);
    // Encrypts into `cipher` without sending; false when TLS failed.
    bool Encrypt(std::string_view bytes, std::string& cipher);
    // The close_notify alert, when the connection is established.
    bool CloseAlert(std::string& alert);

private:
    std::uint16_t Flush(TCipherLink& link);

    std::unique_ptr<TTlsSession> FSession;
    bool FHandshaking = false;
    std::string FError;
    std::string FHeld;
    TTlsPeer FPeer;
};

}  // namespace fervane::net
