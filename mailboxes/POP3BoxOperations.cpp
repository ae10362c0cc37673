// The network operations of the mailboxes. Until the forwarding and postmaster
// operations are built, each ends at once without touching the component, so
// the delivery cycle's wait on Busy() returns immediately.
#include "mailboxes/POP3Box.h"

namespace fervane::mailboxes {

void TPOP3Box::Forward(smtp::SendMail&, std::int32_t&)
{
    FBusy = false;
}

void TPostmaster::Forward(smtp::SendMail&, std::int32_t&)
{
    FBusy = false;
}

}  // namespace fervane::mailboxes
