#pragma once

// AppendMail: the asynchronous IMAP client that puts stored messages into a
// folder of the user's own account (APPEND, RFC 3501 / RFC 9051), byte for
// byte. One connection serves a mailbox's whole phase: the first Append
// connects, reads CAPABILITY, secures the connection (STARTTLS when asked,
// never a plain fallback), logs in (LOGIN, or AUTHENTICATE XOAUTH2 /
// OAUTHBEARER with a token command's token over TLS; LOGINDISABLED is
// respected), and each Append after it reuses the connection. Logout() ends
// it at the phase's end.
//
// A message counts as delivered only when the tagged OK of its APPEND has
// come (Appended). A folder that does not exist (NO [TRYCREATE]) is created
// once and the APPEND tried again. Every other NO or BAD, a BYE, a time-out
// or a closed connection leaves the message undelivered, with Last_Error and
// the server's own words in Last_Reply. After a NO or BAD the connection
// stays for the next Append; after a lost connection, a time-out or a file
// that changed while it went, the next Append connects anew. The literal
// always goes whole (a server may refuse before its end and skip the rest),
// read from the file in blocks as the socket takes it.
//
// Nothing waits inside a call: replies, the continuation of a literal and the
// socket's room for more content each come as a notice from the event loop.
// OnDone comes exactly once per Append or Check, after every other event of
// it. The password is never passed to an event.

#include "net/StarSocket.h"
#include "settings/TlsMode.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fervane::imap {

enum class AppendError {
    No_Error = 0,
    Resolution_Error,   // the server's name was not found
    Connect_Failed,     // refused, unreachable, no route: the connect did not succeed
    Timed_Out,          // lookup, connect or a reply took longer than the time-out
    Connection_Lost,    // the server closed the connection (BYE, or without a word)
    Tls_Failed,         // TLS, STARTTLS or the certificate failed; the text says why
    Login_Rejected,     // LOGIN/AUTHENTICATE refused, or no way to log in is offered
    Token_Failed,       // the token command gave no access token
    Folder_Failed,      // the folder is missing and could not be created
    Over_Quota,         // NO [OVERQUOTA] (or [LIMIT]): the account is full
    Refused,            // another NO to the APPEND
    Bad_Command,        // BAD, or a reply the dialogue cannot take
    File_Error,         // the stored file could not be read, or changed while it was sent
    Cancelled,          // Abort(), or the host stopped the cycle
};

// Failures after which the server is not asked again in the same phase: it
// was not found, did not answer, cannot be reached securely, refused the login,
// or no token could be had. A full account (Over_Quota) waits too.
bool EndsThePhase(AppendError error);

class AppendMail : public net::TStarSocket {
public:
    using TNotice = std::function<void(AppendMail& sender, const std::string& text)>;
    using TDone = std::function<void(AppendMail& sender)>;

    AppendMail();
    ~AppendMail() override;

    // The account. Port 0: 993 with Implicit, 143 otherwise.
    std::string Server;
    std::uint16_t Port = 0;
    settings::TTlsMode Security = settings::TTlsMode::Implicit;
    std::string User;
    std::string Password;            // never passed to an event
    std::string Certificate_SHA256;  // optional pinned server certificate
    std::string Token_Command;       // OAuth2: its standard output is the access token
    int TokenTimeoutMs = 30000;
    int TimeoutSeconds = 60;         // lookup, connect, and each reply
    std::string Folder = "INBOX";    // as the user wrote it (UTF-8); encoded for the wire here

    // Puts the stored file into Folder. `internalDate` is the INTERNALDATE
    // argument's text ("25-Dec-2026 10:00:00 +0100", see InternalDate.h);
    // empty: none is given and the server takes its own time. No flag is set
    // (the message arrives unseen).
    void Append(const std::string& file, const std::string& internalDate);
    // A check of the account: connect, CAPABILITY, TLS, login, then LOGOUT.
    // Nothing is stored. Last_Error stays No_Error when all went well.
    void Check();
    // Ends the phase's connection with LOGOUT (its reply awaited, bounded by
    // the time-out), then closes it. Busy() meanwhile; no OnDone. Nothing when
    // no connection is open.
    void Logout();
    // Ends whatever runs at once (Last_Error Cancelled); OnDone follows for a
    // running Append or Check.
    void Abort();
    bool Busy() const;

    // The outcome of the last Append or Check.
    bool Appended = false;
    AppendError Last_Error = AppendError::No_Error;
    std::string Last_Reply;  // the server's line that ended it (cleaned); empty when none did
    std::string Last_Text;   // the outcome in words for the log (the server's words included)
    std::string Append_Uid;  // "<uidvalidity> <uid>" from [APPENDUID] when the server gave one
    // The certificate's fingerprint when TLS failed on it (for pinning).
    std::string Certificate_Fingerprint;
    // The CAPABILITY words of this connection (after TLS, after login when
    // the server sent them again).
    const std::vector<std::string>& Capabilities() const;

    TNotice OnInfo;   // progress for the log window: "Connecting", commands (no password), replies
    TDone OnDone;

    void HostResolved() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace fervane::imap
