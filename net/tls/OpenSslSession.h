/*
 * Declares the TLS engine that keeps its OpenSSL objects behind a private state type, so users of
 * the header need no OpenSSL headers. The constructor prepares everything, Handshake has to reach
 * Done, and only then do Read and Write work.
 */
#pragma once

// The TLS engine over the cipher library (built into the TLS module).

#include "net/TlsEngine.h"
#include "net/TlsSession.h"

#include <memory>

namespace fervane::net {

class TOpenSslSession final : public TTlsEngine {
public:
    explicit TOpenSslSession(const TTlsOptions& options);
    // Defined in the source file, because unique_ptr can delete TState only where that type is
    // complete.
    ~TOpenSslSession() override;

    TStep Handshake() override;
    bool Established() const override { return FEstablished; }
    void PutCiphertext(std::string_view bytes) override;
    bool TakeCiphertext(std::string& out) override;
    int Read(char* buffer, int capacity) override;
    bool Write(std::string_view bytes) override;
    void Shutdown() override;
    const std::string& Error() const override { return FError; }
    const std::string& PeerFingerprint() const override { return FPeerFingerprint; }
    bool CertificateRefused() const override { return FCertificateRefused; }
    const std::string& Protocol() const override { return FProtocol; }

private:
    struct TState;
    bool FailWith(int result, const char* what);
    void TakeRefusedCertificate();

    std::unique_ptr<TState> FState;
    // Empty means the trust store and server name decide.
    std::string FPin;
    std::string FError;
    // Also filled for a refused certificate when its fingerprint could be computed.
    std::string FPeerFingerprint;
    std::string FProtocol;
    bool FCertificateRefused = false;
    bool FEstablished = false;
};

// Hands a new engine to the program (TTlsEngineMake).
TTlsEngine* MakeOpenSslSession(const TTlsOptions& options);

}  // namespace fervane::net
