#pragma once

// The passwords that the users' password commands (a password manager) give,
// for one phase of the delivery cycle. A command runs at the first ask for
// it in a phase; every later ask in the same phase gets the same outcome, a
// failure too, so a command that failed is not run again before the next
// phase. At the phase's end every password is overwritten and forgotten:
// none is ever written to a file, a log or the keyring.

#include "net/TokenCommand.h"

#include <map>
#include <string>

namespace fervane::mailboxes {
class TSetupForm;
}
namespace fervane::smtp {
class SendMail;
}

namespace fervane::delivery {

struct TDeliveryContext;

class TPasswordCommands {
public:
    explicit TPasswordCommands(int limitMs = net::TokenCommandSeconds * 1000);
    ~TPasswordCommands();
    TPasswordCommands(const TPasswordCommands&) = delete;
    TPasswordCommands& operator=(const TPasswordCommands&) = delete;

    // The outcome of `commandLine` (blanks around it do not count) in this
    // phase: at the first ask the command runs, the event loop running
    // meanwhile (blocking, never spinning), bounded by the limit. The
    // error never holds what the command wrote.
    const net::TTokenResult& Ask(const std::string& commandLine);
    // The phase's end: the passwords are overwritten and forgotten; a
    // command still running is killed.
    void Forget();
    // Stop: a command still running is killed and its ask fails; the
    // outcomes had so far stay for the phase.
    void Cancel();

private:
    int FLimitMs;
    bool FCancelled = false;
    net::TTokenCommand FCommand;
    std::map<std::string, net::TTokenResult> FOutcomes;
};

// Forgets the passwords of `commands` when it begins and when it ends: one
// phase's span.
class TPasswordPhase {
public:
    explicit TPasswordPhase(TPasswordCommands& commands) : FCommands(commands) { FCommands.Forget(); }
    ~TPasswordPhase() { FCommands.Forget(); }
    TPasswordPhase(const TPasswordPhase&) = delete;
    TPasswordPhase& operator=(const TPasswordPhase&) = delete;

private:
    TPasswordCommands& FCommands;
};

// The SMTP login of a phase: with "SMTP Password Command" (and a user, and
// no token command) `mail` gets the command's password. False when the
// command gives none: the SMTP server has failed for the phase, said once
// (nothing is said after a stop).
bool SmtpPasswordFromCommand(const TDeliveryContext& context, smtp::SendMail& mail,
                             const mailboxes::TSetupForm& setup);

}  // namespace fervane::delivery
