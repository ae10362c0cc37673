#pragma once

namespace fervane::smtp {
class SendMail;
}

// Steps that the forwarding of a mailbox and the postmaster's mailing of
// warnings share.
namespace fervane::mailboxes {

// Empties the recipient lists, Headers, MailText, the sender and primary
// recipient fields, the attachments and DirectMessage; Subject stays.
void ResetMessageFields(smtp::SendMail& mail);

// Starts the prepared send and keeps the event loop running (blocking, never
// spinning) until its done notice has cleared `sending`.
void SendAndWait(smtp::SendMail& mail, bool& sending);

}  // namespace fervane::mailboxes
