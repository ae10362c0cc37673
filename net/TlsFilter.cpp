/*
 * Moves bytes between a socket's link and a TLS session, so that the socket above handles plain
 * text only. Start creates the session, and ContinueHandshake then runs on each arrival of bytes
 * until it reports Done; after that Read, Write and Encrypt carry the data. Ciphertext the session
 * produces leaves through Flush, except in Encrypt and CloseAlert, which hand it to the caller.
 * Calls that reach the session need a Start before them, with no Reset since.
 */
#include "net/TlsFilter.h"

#include "net/WinsockCodes.h"

#include <cerrno>

namespace fervane::net {
namespace {

constexpr std::size_t RawChunk = 16384;
// Bounds one call to 64 receives of 16384 bytes, 1 MiB in all, so a peer that keeps sending cannot
// hold the caller in the loop.
constexpr int RoundLimit = 64;

std::string BrokeDuringHandshake(std::uint16_t error)
{
    return "the connection broke during the TLS handshake (error " + std::to_string(error) + ")";
}

}  // namespace

std::string TTlsFilter::ClosedDuringHandshake(std::uint16_t error)
{
    return error != 0 ? BrokeDuringHandshake(error) : "the server closed the connection during the TLS handshake";
}

void TTlsFilter::Start(const TTlsOptions& options)
{
    FSession = std::make_unique<TTlsSession>(options);
    FHandshaking = true;
    // FError is not touched here: an error kept from an earlier connection holds Failed() true
    // until ClearError.
    FHeld.clear();
    FPeer = {};
}

void TTlsFilter::Reset()
{
    // FPeer and FError outlive the session, so they can still be asked for after the close.
    FSession.reset();
    FHandshaking = false;
    FHeld.clear();
}

void TTlsFilter::Fail(const std::string& reason)
{
    FHandshaking = false;
    FError = reason.empty() ? std::string("TLS handshake failed") : reason;
}

std::string TTlsFilter::TakeHeld()
{
    std::string held = std::move(FHeld);
    // A moved-from string has unspecified content; clearing it makes sure no text is handed out
    // twice.
    FHeld.clear();
    return held;
}

std::uint16_t TTlsFilter::Flush(TCipherLink& link)
{
    std::string cipher;
    if (!FSession->TakeCiphertext(cipher))
        return 0;
    return link.SendCipher(cipher);
}

TTlsFilter::TProgress TTlsFilter::ContinueHandshake(TCipherLink& link, std::string& reason)
{
    char raw[RawChunk];
    for (int round = 0; round < RoundLimit; ++round) {
        const ssize_t got = link.ReceiveCipher(raw, sizeof raw);
        if (got > 0) {
            FSession->PutCiphertext(std::string_view(raw, static_cast<std::size_t>(got)));
            continue;
        }
        // errno counts only after a negative result; a receive of 0 gives error 0 and leaves the
        // loop like "nothing more now".
        const std::uint16_t error = got < 0 ? WinsockErrorFromErrno(errno) : 0;
        if (error != 0 && error != WSAEWOULDBLOCK) {
            reason = BrokeDuringHandshake(error);
            return TProgress::Failed;
        }
        break;  // nothing more now, or the peer closed (the close notice follows)
    }
    const TTlsSession::TStep step = FSession->Handshake();
    // Taken before any return below, so that a refused certificate's fingerprint is kept as well.
    FPeer = {FSession->Protocol(), FSession->PeerFingerprint(), FSession->CertificateRefused()};
    // Flushed before the step is judged, since a failed handshake may have left an alert for the
    // server. If the send fails too, its error becomes the reason.
    if (const std::uint16_t error = Flush(link)) {
        reason = BrokeDuringHandshake(error);
        return TProgress::Failed;
    }
    if (step == TTlsSession::TStep::Failed) {
        reason = FSession->Error();
        return TProgress::Failed;
    }
    if (step == TTlsSession::TStep::Again)
        return TProgress::Again;
    FHandshaking = false;
    return TProgress::Done;
}

int TTlsFilter::Read(TCipherLink& link, char* buffer, int capacity, std::uint16_t& error)
{
    error = 0;
    // During the handshake the ciphertext is left for ContinueHandshake, and the caller sees "none
    // now" with error 0.
    if (FHandshaking || Failed()) {
        if (Failed())
            error = WSAECONNABORTED;
        return 0;
    }
    char raw[RawChunk];
    for (int round = 0; round < RoundLimit; ++round) {
        const int got = FSession->Read(buffer, capacity);
        // Reading can itself produce ciphertext, such as the answer to a key update, so it is sent
        // on each round, even when no plain text came.
        if ((error = Flush(link)) != 0)
            return 0;
        if (got > 0)
            return got;
        if (got < 0) {
            if (!FSession->Error().empty()) {
                FError = FSession->Error();
                error = WSAECONNABORTED;
            }
            return 0;  // close_notify: the closed notice follows
        }
        const ssize_t in = link.ReceiveCipher(raw, sizeof raw);
        if (in > 0) {
            FSession->PutCiphertext(std::string_view(raw, static_cast<std::size_t>(in)));
            continue;
        }
        if (in < 0) {
            error = WinsockErrorFromErrno(errno);
            // An empty socket is no failure: the caller gets 0 bytes with error 0 and waits for
            // the next arrival.
            if (error == WSAEWOULDBLOCK)
                error = 0;
        }
        return 0;
    }
    return 0;
}

bool TTlsFilter::Write(TCipherLink& link, std::string_view bytes, std::uint16_t& error)
{
    if (!FSession->Write(bytes)) {
        FError = FSession->Error();
        error = WSAECONNABORTED;
        return false;
    }
    // A failed send is reported but not stored in FError, which is kept for failures of TLS
    // itself.
    error = Flush(link);
    return error == 0;
}

bool TTlsFilter::Encrypt(std::string_view bytes, std::string& cipher)
{
    if (Failed())
        return false;
    if (!FSession->Write(bytes)) {
        FError = FSession->Error();
        return false;
    }
    FSession->TakeCiphertext(cipher);
    return true;
}

bool TTlsFilter::CloseAlert(std::string& alert)
{
    // Without an established session there is no alert to give, and the check also keeps a null
    // FSession from being used.
    if (!Established())
        return false;
    FSession->Shutdown();
    return FSession->TakeCiphertext(alert);
}

}  // namespace fervane::net
