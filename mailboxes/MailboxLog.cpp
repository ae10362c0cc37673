/*
 * Opens a mailbox's log on demand and appends records ending in CR LF.
 */
#include "mailboxes/MailboxLog.h"

#include "mailboxes/LogFile.h"
#include "mailboxes/MessageStore.h"
#include "mailboxes/POP3Box.h"
#include "support/host/FStream.h"

namespace fervane::mailboxes {

void OpenLog(TPOP3Box& box)
{
    const std::string name = box.DisplayName();
    OpenLogFile(box.FLogStream, MailboxLogPath(name), MailboxLogTitle(name));
    // Callers that test FUseLog stop logging from here on; WriteLog does not test it, so a direct
    // call tries the open again.
    if (!box.FLogStream)
        box.FUseLog = false;
}

void WriteLog(TPOP3Box& box, const std::string& text)
{
    if (!box.FLogStream)
        OpenLog(box);
    if (box.FLogStream)
        box.FLogStream->Write(text + "\r\n");  // one write: a record is never split
}

}  // namespace fervane::mailboxes
