#pragma once

#include <cstdint>
#include <string>

namespace fervane::smtp {
class SendMail;
}
namespace fervane::mailboxes {
class TPOP3Box;
class TSetupForm;
}

// The loop over a mailbox's waiting messages that forwarding by SMTP and
// delivery to an LMTP server share: each message sent to the destinations
// still due, each destination's refusal recorded, the file disposed of after
// the server's verdict.
namespace fervane::delivery {

struct TDeliveryContext;

// What differs between the ways the loop sends.
struct TSendWay {
    // Each message as the attachment of a covering message (SMTP only).
    bool AsAttachment = false;
    // The failed-server mark set when a send ends the phase (the rest wait).
    std::string FailedKey;
    // A failure before the transaction began (refused connect, greeting or
    // greeting command) ends the phase too, not only the server not found,
    // a time-out or a refused login.
    bool EndsOnOpening = false;
};

// Sends every message waiting in `box` (whose section is `section`) with
// `sender`, configured for the phase already, adding one to `count` for each
// message some destination took.
void SendWaiting(const TDeliveryContext& context, mailboxes::TPOP3Box& box, const std::string& section,
                 mailboxes::TSetupForm& setup, smtp::SendMail& sender, const TSendWay& way, std::int32_t& count);

}  // namespace fervane::delivery
