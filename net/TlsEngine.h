#pragma once

// TTlsEngine: what a TLS client connection does over memory buffers, as the
// TLS module gives it (TTlsSession's calls, see there). The cipher library
// lives in that module alone, so that a run without TLS never loads it.

#include <string>
#include <string_view>

namespace fervane::net {

struct TTlsOptions;

class TTlsEngine {
public:
    enum class TStep { Done, Again, Failed };

    virtual ~TTlsEngine() = default;
    virtual TStep Handshake() = 0;
    virtual bool Established() const = 0;
    virtual void PutCiphertext(std::string_view bytes) = 0;
    virtual bool TakeCiphertext(std::string& out) = 0;
    virtual int Read(char* buffer, int capacity) = 0;
    virtual bool Write(std::string_view bytes) = 0;
    virtual void Shutdown() = 0;
    virtual const std::string& Error() const = 0;
    virtual const std::string& PeerFingerprint() const = 0;
    virtual bool CertificateRefused() const = 0;
    virtual const std::string& Protocol() const = 0;
};

// The module's entry: a new engine the caller owns (the pin, if any, already
// in normal form). Programs that link the engine in (tests, fuzzing) hand it
// over with UseTlsEngine, and the module is then never loaded.
using TTlsEngineMake = TTlsEngine*(const TTlsOptions& options);
void UseTlsEngine(TTlsEngineMake* make);

}  // namespace fervane::net
