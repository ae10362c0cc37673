// Delivery of a mailbox's waiting messages to an LMTP server.
#include "delivery/DeliverySteps.h"

#include "delivery/DeliveryContext.h"
#include "mailboxes/POP3Box.h"

namespace fervane::delivery {

void DeliverByLmtp(const TDeliveryContext& context, mailboxes::TPOP3Box& box, smtp::SendMail&, std::int32_t&)
{
    // Not built yet: the messages wait.
    if (!box.FMessages.empty())
        context.Log("Mailbox skipped: delivery to an LMTP server is not available.");
}

}  // namespace fervane::delivery
