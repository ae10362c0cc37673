/*
 * Runs the client side of TLS purely in memory, without touching a socket. PutCiphertext fills the
 * In buffer with what the network delivered, Handshake, Read and Write work on it, and what they
 * produce waits in Out until TakeCiphertext collects it. The caller therefore has to empty Out
 * after each step, also while the handshake is unfinished. The constructor reports trouble through
 * FError rather than by throwing it, and a set FError makes Handshake, Read and Write refuse from
 * then on.
 */
#include "net/tls/OpenSslSession.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>

namespace fervane::net {

namespace {

// Decides both how the certificate is matched and whether the name is sent in the handshake. Only
// the parse result counts; the buffer is thrown away.
bool IsNumericAddress(const std::string& host)
{
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The high four bits come first and letters are lower case: the byte 175 is 10 and 15, so it gives
// "af". The pin comparison in Handshake relies on this form.
std::string HexOf(const unsigned char* bytes, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The SHA-256 fingerprint of a certificate as 64 hex digits; empty when it
// cannot be computed.
std::string FingerprintOf(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (cert == nullptr || X509_digest(cert, EVP_sha256(), digest, &length) != 1)
        return {};
    return HexOf(digest, length);
}

// The queued OpenSSL errors as one text, oldest first; the queue is emptied.
std::string DrainErrors()
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        // The bare reason reads better than the full code line, which is used only when OpenSSL
        // has no text for the code.
        const char* reason = ERR_reason_error_string(code);
        if (!text.empty())
            text += "; ";
        text += reason != nullptr ? reason : buffer;
    }
    return text;
}

// With a pinned fingerprint the chain and the name are not what decides: the
// user vouched for this one certificate, which is compared after the handshake.
int AcceptForPin(int, X509_STORE_CTX*) { return 1; }

}  // namespace


struct TOpenSslSession::TState {
    SSL_CTX* Context = nullptr;
    SSL* Ssl = nullptr;
    BIO* In = nullptr;   // network -> TLS (owned by Ssl)
    BIO* Out = nullptr;  // TLS -> network (owned by Ssl)
    ~TState()
    {
        if (Ssl != nullptr)
            SSL_free(Ssl);
        if (Context != nullptr)
            SSL_CTX_free(Context);
    }
};

TOpenSslSession::TOpenSslSession(const TTlsOptions& options) : FState(std::make_unique<TState>())
{
    // OpenSSL's error queue belongs to the thread, so entries left by other work would otherwise
    // end up in this session's messages.
    ERR_clear_error();
    FPin = options.PinSha256;  // already in normal form (TTlsSession)
    TState& s = *FState;
    s.Context = SSL_CTX_new(TLS_client_method());
    if (s.Context == nullptr) {
        FError = "cannot set up TLS: " + DrainErrors();
        return;
    }
    SSL_CTX_set_min_proto_version(s.Context, TLS1_2_VERSION);
    if (FPin.empty()) {
        // The system trust store (SSL_CERT_FILE / SSL_CERT_DIR when set).
        if (SSL_CTX_set_default_verify_paths(s.Context) != 1) {
            FError = "cannot load the system's trusted certificates: " + DrainErrors();
            return;
        }
        SSL_CTX_set_verify(s.Context, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(s.Context, SSL_VERIFY_PEER, AcceptForPin);
    }
    s.Ssl = SSL_new(s.Context);
    s.In = BIO_new(BIO_s_mem());
    s.Out = BIO_new(BIO_s_mem());
    if (s.Ssl == nullptr || s.In == nullptr || s.Out == nullptr) {
        if (s.In != nullptr && s.Ssl == nullptr)
            BIO_free(s.In);
        if (s.Out != nullptr && s.Ssl == nullptr)
            BIO_free(s.Out);
        s.In = s.Out = nullptr;
        FError = "cannot set up TLS: " + DrainErrors();
        return;
    }
    BIO_set_mem_eof_return(s.In, -1);  // an empty input buffer means "more later"
    // From here Ssl owns both buffers, which is why ~TState does not free them.
    SSL_set_bio(s.Ssl, s.In, s.Out);
    SSL_set_connect_state(s.Ssl);
    const std::string& host = options.HostName;
    if (FPin.empty()) {
        if (host.empty()) {
            FError = "no server name to check the certificate against";
            return;
        }
        // Certificates list addresses and host names as different kinds of entry, so each needs
        // its own matching call.
        const bool numeric = IsNumericAddress(host);
        const int named = numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.Ssl), host.c_str())
                                  : SSL_set1_host(s.Ssl, host.c_str());
        if (named != 1) {
            FError = "the server name \"" + host + "\" cannot be checked";
            return;
        }
    }
    // Server name indication carries host names, not literal addresses. It is sent with a pin too,
    // so that a server holding several certificates can choose the right one.
    if (!host.empty() && !IsNumericAddress(host))
        SSL_set_tlsext_host_name(s.Ssl, host.c_str());
}

TOpenSslSession::~TOpenSslSession() = default;

// Sorts out a failed OpenSSL call. False means it only waits for more bytes and FError is
// untouched; true means the session is over and FError says why.
bool TOpenSslSession::FailWith(int result, const char* what)
{
    // This has to run before DrainErrors, because SSL_get_error looks at the error queue as well
    // as at the result.
    const int reason = SSL_get_error(FState->Ssl, result);
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE)
        return false;
    std::string detail;
    const long verify = SSL_get_verify_result(FState->Ssl);
    // With a pin the chain's verdict is no cause of failure, so it is left out of the message.
    if (verify != X509_V_OK && FPin.empty()) {
        detail = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
        TakeRefusedCertificate();
    }
    const std::string queued = DrainErrors();
    if (detail.empty())
        detail = !queued.empty() ? queued
                                 : (reason == SSL_ERROR_ZERO_RETURN ? "the server closed the TLS connection"
                                                                    : "TLS error " + std::to_string(reason));
    FError = std::string(what) + detail;
    return true;
}

// A certificate that did not check is not kept by the connection, but the
// chain the server sent is: its first entry is the server's own, whose
// fingerprint lets the user pin it after comparing it with the server's.
void TOpenSslSession::TakeRefusedCertificate()
{
    FCertificateRefused = true;
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(FState->Ssl); chain != nullptr && sk_X509_num(chain) > 0)
        FPeerFingerprint = FingerprintOf(sk_X509_value(chain, 0));
}

TTlsEngine::TStep TOpenSslSession::Handshake()
{
    if (!FError.empty() || FState->Ssl == nullptr)
        return TStep::Failed;
    if (FEstablished)
        return TStep::Done;
    ERR_clear_error();
    const int result = SSL_do_handshake(FState->Ssl);
    // Again means the caller should send what TakeCiphertext gives, feed in the reply and call
    // once more.
    if (result != 1)
        return FailWith(result, "") ? TStep::Failed : TStep::Again;
    {
        // The pointer is borrowed from the connection, so it must not be freed here.
        X509* peer = SSL_get0_peer_certificate(FState->Ssl);
        if (peer == nullptr) {
            FError = "the server sent no certificate";
            return TStep::Failed;
        }
        FPeerFingerprint = FingerprintOf(peer);
        if (FPeerFingerprint.empty()) {
            FError = "cannot compute the certificate fingerprint";
            return TStep::Failed;
        }
    }
    // AcceptForPin let any chain through, so this comparison alone decides for a pinned session.
    // FEstablished is still false here, which keeps Read and Write closed after a mismatch.
    if (!FPin.empty() && FPeerFingerprint != FPin) {
        FError = "the server's certificate (SHA-256 " + FPeerFingerprint
            + ") does not match the pinned fingerprint";
        FCertificateRefused = true;
        return TStep::Failed;
    }
    FProtocol = SSL_get_version(FState->Ssl);
    FEstablished = true;
    return TStep::Done;
}

void TOpenSslSession::PutCiphertext(std::string_view bytes)
{
    if (FState->In != nullptr && !bytes.empty())
        BIO_write(FState->In, bytes.data(), static_cast<int>(bytes.size()));
}

bool TOpenSslSession::TakeCiphertext(std::string& out)
{
    if (FState->Out == nullptr)
        return false;
    char* data = nullptr;
    // data points into the buffer's own memory, so it is copied before the reset empties it. The
    // bytes are appended, and what out already held stays.
    const long size = BIO_get_mem_data(FState->Out, &data);
    if (size <= 0)
        return false;
    out.append(data, static_cast<std::size_t>(size));
    (void)BIO_reset(FState->Out);
    return true;
}

// Gives the number of bytes read, 0 when more ciphertext is needed first, or -1 when nothing more
// can be read. After an orderly end Error() is still empty; after a failure it holds the cause.
int TOpenSslSession::Read(char* buffer, int capacity)
{
    if (!FEstablished || !FError.empty())
        return -1;
    ERR_clear_error();
    const int got = SSL_read(FState->Ssl, buffer, capacity);
    if (got > 0)
        return got;
    if (SSL_get_error(FState->Ssl, got) == SSL_ERROR_ZERO_RETURN)
        return -1;  // close_notify: an orderly end
    return FailWith(got, "") ? -1 : 0;
}

bool TOpenSslSession::Write(std::string_view bytes)
{
    if (!FEstablished || !FError.empty())
        return false;
    while (!bytes.empty()) {
        ERR_clear_error();
        // SSL_write takes an int length, so large input goes in pieces of at most 1048576 bytes:
        // 2500000 bytes go as 1048576, 1048576 and 402848.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int put = SSL_write(FState->Ssl, bytes.data(), chunk);
        if (put <= 0) {
            // Write has no way to report "try again later", so even a mere wait ends the session
            // with an error.
            if (!FailWith(put, ""))
                FError = "TLS write could not proceed";
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Only puts the close notice into Out, so TakeCiphertext must be called afterwards for it to reach
// the server. The server's own notice is not awaited.
void TOpenSslSession::Shutdown()
{
    if (FEstablished && FError.empty()) {
        ERR_clear_error();
        SSL_shutdown(FState->Ssl);
        ERR_clear_error();
    }
}

}  // namespace fervane::net

namespace fervane::net {

// The caller receives ownership, and must check Error() since a failed setup still returns an
// object.
TTlsEngine* MakeOpenSslSession(const TTlsOptions& options)
{
    return new TOpenSslSession(options);
}

}  // namespace fervane::net
