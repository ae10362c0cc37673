/*
 * Wraps an engine made by the TLS module and forwards each call to it. The engine's entry is found
 * once per process and shared by all sessions under a lock. A session whose pin or module failed
 * has no engine: its calls then fail or do nothing, and Error() gives the reason stored by the
 * constructor.
 */
#include "net/TlsSession.h"

#include "support/host/LoadedModule.h"

#include <cctype>
#include <mutex>

#ifndef FERVANE_MODULE_DIR
#define FERVANE_MODULE_DIR "."
#endif

namespace fervane::net {
namespace {

// Guards both EngineMake and EngineError, as sessions may be created on different threads.
std::mutex EngineLock;
TTlsEngineMake* EngineMake = nullptr;  // the module's entry, or one linked in
std::string EngineError;               // why the module could not be loaded

// The entry of the TLS module, loaded at the first session.
TTlsEngineMake* Engine(std::string& error)
{
    const std::lock_guard<std::mutex> lock(EngineLock);
    // A failed load is remembered as well: later sessions get the same error without another try,
    // until UseTlsEngine clears it.
    if (!EngineMake && EngineError.empty()) {
        const host::TLoadedModule module = host::LoadModule("fervane-tls.so", FERVANE_MODULE_DIR);
        EngineMake = reinterpret_cast<TTlsEngineMake*>(host::ModuleEntry(module, "fervane_tls_make", EngineError));
        if (!EngineMake && EngineError.empty())
            EngineError = "no entry in the module";
    }
    error = EngineError;
    return EngineMake;
}

}  // namespace

void UseTlsEngine(TTlsEngineMake* make)
{
    const std::lock_guard<std::mutex> lock(EngineLock);
    EngineMake = make;
    EngineError.clear();
}

std::string NormalizeFingerprint(std::string_view text)
{
    std::string hex;
    for (const char c : text) {
        if (c == ':' || c == ' ' || c == '\t')
            continue;
        // The cast matters because a negative char passed to isxdigit is undefined behaviour.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // "AB:CD:..." for 32 bytes has 95 characters; without its 31 colons 64 digits remain. A SHA-1
    // fingerprint, with 40, gives the empty string.
    return hex.size() == 64 ? hex : std::string();
}

TTlsSession::TTlsSession(const TTlsOptions& options)
{
    TTlsOptions checked = options;
    if (!options.PinSha256.empty()) {
        checked.PinSha256 = NormalizeFingerprint(options.PinSha256);
        // A pin that cannot be read ends the session here; passed on empty, it would look as if no
        // pin had been set.
        if (checked.PinSha256.empty()) {
            FError = "the pinned certificate fingerprint is not a SHA-256 fingerprint (64 hex digits)";
            return;
        }
    }
    std::string error;
    TTlsEngineMake* make = Engine(error);
    if (!make) {
        FError = "TLS is not available: " + error;
        return;
    }
    FEngine.reset(make(checked));
    if (!FEngine)
        FError = "TLS is not available: the module gave no session";
}

TTlsSession::~TTlsSession() = default;

TTlsSession::TStep TTlsSession::Handshake()
{
    return FEngine ? FEngine->Handshake() : TStep::Failed;
}

void TTlsSession::PutCiphertext(std::string_view bytes)
{
    if (FEngine)
        FEngine->PutCiphertext(bytes);
}

bool TTlsSession::TakeCiphertext(std::string& out)
{
    return FEngine && FEngine->TakeCiphertext(out);
}

int TTlsSession::Read(char* buffer, int capacity)
{
    // With no engine, -1 comes with a non-empty Error(), which tells it apart from the peer's
    // close_notify.
    return FEngine ? FEngine->Read(buffer, capacity) : -1;
}

bool TTlsSession::Write(std::string_view bytes)
{
    return FEngine && FEngine->Write(bytes);
}

void TTlsSession::Shutdown()
{
    if (FEngine)
        FEngine->Shutdown();
}

}  // namespace fervane::net
