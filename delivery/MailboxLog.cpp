/*
 * Logs through a stream held in the mailbox itself, created by the first write and reused by later
 * ones.
 */
#include "delivery/MailboxLog.h"

#include "mailboxes/POP3Box.h"
#include "store/LogFile.h"
#include "store/MessageStore.h"
#include "support/host/FStream.h"

namespace fervane::delivery {

void OpenLog(mailboxes::TPOP3Box& box)
{
    const std::string name = box.DisplayName();
    store::OpenLogFile(box.FLogStream, store::MailboxLogPath(name), store::MailboxLogTitle(name));
    if (!box.FLogStream)
        box.FUseLog = false;
    else
        box.FLogStream->KeepOpen(true);
}

void WriteLog(mailboxes::TPOP3Box& box, const std::string& text)
{
    // FUseLog is not consulted here, so after a failed open the next record tries again.
    if (!box.FLogStream)
        OpenLog(box);
    if (box.FLogStream)
        box.FLogStream->Write(text + "\r\n");  // one write: a record is never split
}

void CloseLog(mailboxes::TPOP3Box& box)
{
    // The stream is closed but not reset, so the next WriteLog goes straight to Write without
    // OpenLog.
    if (box.FLogStream)
        box.FLogStream->Close();
}

}  // namespace fervane::delivery
