#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fervane::imap {
class AppendMail;
}
namespace fervane::mailboxes {
class TPOP3Box;
class TPostmaster;
class TSetupForm;
}  // namespace fervane::mailboxes
namespace fervane::pop3 {
class GetMail;
}
namespace fervane::smtp {
class SendMail;
}

namespace fervane::delivery {

struct TDeliveryContext;

// Begins downloading `box` with `session`; the box stays Busy() until the
// session's done notice has been handled. The context serves the whole
// download. A download of the box still running keeps the component.
void StartDownload(const TDeliveryContext& context, mailboxes::TPOP3Box& box, pop3::GetMail& session);

// Sends every message waiting in `box` with `sender`, adding one to `count`
// for each message the SMTP server accepted.
void Forward(const TDeliveryContext& context, mailboxes::TPOP3Box& box, smtp::SendMail& sender,
             std::int32_t& count);

// Puts every message waiting in `box` into the folder of its IMAP account
// with `mail` (one connection for them all, LOGOUT after the last), adding
// one to `count` for each message the server took.
void DeliverToFolder(const TDeliveryContext& context, mailboxes::TPOP3Box& box, imap::AppendMail& mail,
                     std::int32_t& count);

// Writes every message waiting in `box` into its Maildir, adding one to
// `count` for each message that is on disk in new/.
void DeliverToMaildir(const TDeliveryContext& context, mailboxes::TPOP3Box& box, std::int32_t& count);

// Hands every message waiting in `box` to its delivery program (MDA Command),
// adding one to `count` for each message the program took (exit status 0).
void DeliverToMda(const TDeliveryContext& context, mailboxes::TPOP3Box& box, std::int32_t& count);

// Gives every message waiting in `box` to its LMTP server for the mailbox's
// destinations with `lmtp` (one connection for them all), adding one to
// `count` for each message some destination took; each destination's reply
// decides for it, as a recipient's does when forwarding by SMTP.
void DeliverByLmtp(const TDeliveryContext& context, mailboxes::TPOP3Box& box, smtp::SendMail& lmtp,
                   std::int32_t& count);

// The send phase's mark of a server that cannot be had, for the failed-server
// list: an IMAP server (and its account, for a refused login) is named so
// that it never stands for an SMTP or POP3 host of the same name.
std::string FailedImapServerKey(const mailboxes::TPOP3Box& box);
std::string FailedImapAccountKey(const mailboxes::TPOP3Box& box);
// A Maildir that could not be written (a full disk, no permission).
std::string FailedMaildirKey(const mailboxes::TPOP3Box& box);
// A delivery program that could not be run or did not end in time.
std::string FailedMdaKey(const mailboxes::TPOP3Box& box);
// An LMTP server that cannot be had.
std::string FailedLmtpServerKey(const mailboxes::TPOP3Box& box);
// In the send phase: the IMAP account of `box` (not found, no answer, or the
// login refused), its Maildir, its delivery program, its LMTP server, or for
// a mailbox forwarding by SMTP the SMTP server, failed before.
bool DestinationFailed(const mailboxes::TSetupForm& setup, const mailboxes::TPOP3Box& box);

// Mails the postmaster's queued warnings with `sender`, adding one to `count`
// for each one the server accepted; those not accepted stay queued.
void ForwardWarnings(const TDeliveryContext& context, mailboxes::TPostmaster& postmaster,
                     smtp::SendMail& sender, std::int32_t& count);

// The steps a delivery cycle runs on each mailbox: the ones above, unless a
// test puts simulated ones in.
struct TDeliverySteps {
    std::function<void(const TDeliveryContext&, mailboxes::TPOP3Box&, pop3::GetMail&)> StartDownload =
        delivery::StartDownload;
    std::function<void(const TDeliveryContext&, mailboxes::TPOP3Box&, smtp::SendMail&, std::int32_t&)> Forward =
        delivery::Forward;
    std::function<void(const TDeliveryContext&, mailboxes::TPostmaster&, smtp::SendMail&, std::int32_t&)>
        ForwardWarnings = delivery::ForwardWarnings;
    std::function<void(const TDeliveryContext&, mailboxes::TPOP3Box&, imap::AppendMail&, std::int32_t&)>
        DeliverToFolder = delivery::DeliverToFolder;
    std::function<void(const TDeliveryContext&, mailboxes::TPOP3Box&, std::int32_t&)> DeliverToMaildir =
        delivery::DeliverToMaildir;
    std::function<void(const TDeliveryContext&, mailboxes::TPOP3Box&, std::int32_t&)> DeliverToMda =
        delivery::DeliverToMda;
    std::function<void(const TDeliveryContext&, mailboxes::TPOP3Box&, smtp::SendMail&, std::int32_t&)>
        DeliverByLmtp = delivery::DeliverByLmtp;
};

}  // namespace fervane::delivery
