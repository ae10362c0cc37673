#pragma once

// TConnectionTest: the check of one account before it is saved. It runs a
// session of the real mail component in its check mode, as a delivery would
// run it (the lookup, the connect, TLS as the security says, the login with
// the password, the one the password command gives, or the token command),
// asks STAT (POP3) or reads what EHLO offers (SMTP) and says QUIT: nothing
// is listed, fetched, deleted or sent.
// The outcome comes in words for the user, with the server's own reply on a
// refusal and, for a certificate that was not accepted, its fingerprint, so
// that the user can pin it. The words never hold the password.
//
// Nothing waits: Start returns at once and the result comes later from the
// event loop, exactly once, unless Cancel (or the destructor) comes first.
// An IMAP account is checked the same way: CAPABILITY, TLS, the login, then
// LOGOUT; nothing is stored. An LMTP server: LHLO, then QUIT.
// The whole check is bounded by LimitSeconds, each step by the account's
// time-out (at most that limit).

#include "settings/TlsMode.h"

#include <functional>
#include <memory>
#include <string>

namespace fervane::settings {
struct TMailboxSettings;
struct TSettings;
}  // namespace fervane::settings

namespace fervane::delivery {

enum class TServerKind { Pop3, Smtp, Imap, Lmtp };

// A server and its login as the user entered them.
struct TServerAccount {
    TServerKind Kind = TServerKind::Pop3;
    std::string Server;
    int Port = 0;
    int TimeoutSeconds = 60;
    settings::TTlsMode Security = settings::TTlsMode::None;
    std::string User;
    std::string Password;
    std::string CertificateSHA256;
    std::string TokenCommand;
    // Run first, its first line of output the password, unless a token
    // command is given (or, for SMTP, no user).
    std::string PasswordCommand;
    std::string HeloName;  // SMTP only
};

// A mailbox's POP3 server, and the SMTP server of the main options (its
// numbers as typed: a port that is no number becomes 0, which the check
// refuses).
TServerAccount AccountOf(const settings::TMailboxSettings& box);
TServerAccount SmtpAccountOf(const settings::TSettings& settings);
// The IMAP account a mailbox delivers into; its time-out is the delivery
// side's ("SMTP Timeout"), which the caller passes.
TServerAccount ImapAccountOf(const settings::TMailboxSettings& box, int timeoutSeconds = 60);
// The LMTP server a mailbox delivers to (Port 0 for a Unix socket, whose
// path is the Server): greeted with LHLO, then QUIT; no login.
TServerAccount LmtpAccountOf(const settings::TMailboxSettings& box, int timeoutSeconds = 60);

struct TConnectionResult {
    bool ok = false;
    std::string words;        // what happened, for the user
    std::string fingerprint;  // the server certificate's SHA-256, 64 hex digits, when one came
    bool untrusted = false;   // the certificate was not accepted: pinning the fingerprint would accept it
};

class TConnectionTest {
public:
    using TDone = std::function<void(const TConnectionResult&)>;

    TConnectionTest();
    ~TConnectionTest();
    TConnectionTest(const TConnectionTest&) = delete;
    TConnectionTest& operator=(const TConnectionTest&) = delete;

    // Starts the check (a running one is cancelled first).
    void Start(const TServerAccount& account, TDone done);
    // Ends a running check at once; its result never comes.
    void Cancel();
    bool Running() const;

    int LimitSeconds = 60;
    // How long the password command may run (within LimitSeconds).
    int PasswordCommandMs = 30000;

private:
    struct TRun;
    std::unique_ptr<TRun> FRun;
};

}  // namespace fervane::delivery
