// The entry of the TLS module (TlsEngine.h): the only name it gives the
// program that loads it.
#include "net/tls/OpenSslSession.h"

extern "C" __attribute__((visibility("default"))) fervane::net::TTlsEngine* fervane_tls_make(
    const fervane::net::TTlsOptions& options)
{
    return fervane::net::MakeOpenSslSession(options);
}
