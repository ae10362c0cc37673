#pragma once

// TTlsSession: one TLS client connection over memory buffers. It never touches
// a socket: the socket layer hands it the bytes that arrived (PutCiphertext)
// and sends what it produces (TakeCiphertext); in between it turns ciphertext
// into plain text and back. The server's certificate is verified against the
// system trust store with its host name, or, when a fingerprint is pinned,
// accepted exactly when its SHA-256 fingerprint matches. The work is done by
// the TLS module (TlsEngine.h), loaded with the first session; when it cannot
// be loaded, the session fails its handshake ("TLS is not available: ...").

#include "net/TlsEngine.h"
#include "settings/TlsMode.h"

#include <memory>
#include <string>
#include <string_view>

namespace fervane::net {

// What a client session checks the server against.
struct TTlsOptions {
    std::string HostName;   // the server as configured: name or numeric address
    std::string PinSha256;  // optional: SHA-256 of the server's certificate (hex, ":" allowed)
};

// The fingerprint as 64 lower-case hex digits, or empty when the text is no
// SHA-256 fingerprint (colons, blanks and letter case are ignored).
std::string NormalizeFingerprint(std::string_view text);

class TTlsSession {
public:
    using TStep = TTlsEngine::TStep;

    explicit TTlsSession(const TTlsOptions& options);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Drives the handshake as far as the bytes at hand allow. Failed: Error()
    // says why (the certificate check included).
    TStep Handshake();
    bool Established() const { return FEngine && FEngine->Established(); }

    // Bytes from the network.
    void PutCiphertext(std::string_view bytes);
    // Bytes for the network (appended to `out`); true when there were any.
    bool TakeCiphertext(std::string& out);

    // Plain text received: >0 bytes, 0 when more ciphertext is needed, -1 on
    // a failure or the peer's close_notify (Error() empty for the latter).
    int Read(char* buffer, int capacity);
    // Encrypts plain text; false on a failure (Error()).
    bool Write(std::string_view bytes);
    // Queues the close_notify alert.
    void Shutdown();

    const std::string& Error() const { return FEngine ? FEngine->Error() : FError; }
    // The SHA-256 fingerprint of the server's certificate: after the
    // handshake, and also when its certificate was not accepted.
    const std::string& PeerFingerprint() const { return FEngine ? FEngine->PeerFingerprint() : FNone; }
    // The handshake failed on the server's certificate (not trusted, another
    // name, expired, not the pinned one), not on the connection.
    bool CertificateRefused() const { return FEngine && FEngine->CertificateRefused(); }
    // The protocol agreed ("TLSv1.3"); empty before the handshake is done.
    const std::string& Protocol() const { return FEngine ? FEngine->Protocol() : FNone; }

private:
    std::unique_ptr<TTlsEngine> FEngine;  // none when the options or the module failed
    std::string FError;
    std::string FNone;
};

}  // namespace fervane::net
