#pragma once

namespace fervane::smtp {
class SendMail;
}
namespace fervane::mailboxes {
class TSetupForm;
}

// Steps that the forwarding of a mailbox and the postmaster's mailing of
// warnings share.
namespace fervane::delivery {

struct TDeliveryContext;

// Gives the component "SMTP Port" and "SMTP Timeout" (as connect and lookup
// time-out), read now. A time-out below one second, which the component
// would take for no limit at all, counts as the default of 60: a silent
// server must not hold the cycle for ever.
void SetSmtpPortAndTimeouts(smtp::SendMail& mail, const mailboxes::TSetupForm& setup);

// The start of a forwarding phase with `waiting` messages: the component
// gets the SMTP server, port and time-outs. Null when the phase ends before
// it began: nothing waits, no setup object, or the server failed in this
// cycle (then `skipped`, when given, goes to the log window), or the SMTP
// password command gave no password (said, and the server marked failed).
mailboxes::TSetupForm* StartSmtpPhase(const TDeliveryContext& context, smtp::SendMail& mail, bool waiting,
                                      const char* skipped);

}  // namespace fervane::delivery
