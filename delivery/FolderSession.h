#pragma once

#include "imap/AppendMail.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fervane::mailboxes {
class TPOP3Box;
class TSetupForm;
}  // namespace fervane::mailboxes
namespace fervane::store {
class TDueRecords;
}

// The delivery of a mailbox's waiting messages into an IMAP folder, over the
// seam of one account's session: the IMAP component, or a simulated one.
namespace fervane::delivery {

struct TDeliveryContext;

// What came of one Append.
struct TAppendOutcome {
    bool Appended = false;  // the tagged OK has come: the message is in the folder
    imap::AppendError Error = imap::AppendError::No_Error;
    std::string Text;  // the outcome in words, the server's own included
    std::string Uid;   // "<uidvalidity> <uid>" when the server gave one
    // The destination takes nothing more in this phase (a Maildir's disk or
    // permissions), whatever Error says.
    bool EndsPhase = false;
    // Refused for good (a delivery program's exit status other than 0 and
    // 75): the message goes to Undelivered/ and the postmaster is warned, as
    // after an SMTP refusal for good.
    bool RefusedForGood = false;
    // Not taken for now, as the destination asked (a delivery program's exit
    // status 75): the message waits, Text goes into the log only.
    bool Deferred = false;
    // Appended: the destinations that took it, when they are several of the
    // mailbox's (empty: the folder itself).
    std::vector<std::string> DeliveredTo;
};

// One account's session for a mailbox's phase.
struct TFolderSession {
    // The account of `box` is the one to deliver to (given once, first).
    std::function<void(const mailboxes::TPOP3Box& box, const mailboxes::TSetupForm& setup)> Begin;
    // Appends the stored file and keeps the event loop running (blocking,
    // never spinning) until its outcome has come.
    std::function<TAppendOutcome(const std::string& file, const std::string& internalDate)> Append;
    // The phase's end: the connection closes (politely unless stopped).
    std::function<void(bool stopped)> End;
    // The records of destinations still due that Append reads and writes:
    // each goes with its message's file. Null: the session writes none.
    store::TDueRecords* DueRecords = nullptr;
};

// DeliverToFolder over `session`.
void DeliverThrough(const TDeliveryContext& context, mailboxes::TPOP3Box& box, const TFolderSession& session,
                    std::int32_t& count);

// The IMAP port of `box`: its own, or 993 with TLS and 143 otherwise.
std::uint16_t ImapPortOf(const mailboxes::TPOP3Box& box);

}  // namespace fervane::delivery
