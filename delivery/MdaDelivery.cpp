// Delivery of a mailbox's waiting messages through a local delivery program.
#include "delivery/DeliverySteps.h"

#include "delivery/DeliveryContext.h"
#include "mailboxes/POP3Box.h"

namespace fervane::delivery {

void DeliverToMda(const TDeliveryContext& context, mailboxes::TPOP3Box& box, std::int32_t&)
{
    // Not built yet: the messages wait.
    if (!box.FMessages.empty())
        context.Log("Mailbox skipped: delivery through a program is not available.");
}

}  // namespace fervane::delivery
