// Forwarding of a mailbox's waiting messages through the SMTP component.
#include "mailboxes/POP3Box.h"

#include "smtp/SendMail.h"

namespace fervane::mailboxes {

void TPOP3Box::DoSendDone(smtp::SendMail& sender)
{
    if (FSavedOnSendDone)
        FSavedOnSendDone(sender);
    FSending = false;
}

}  // namespace fervane::mailboxes
