// Delivery of a mailbox's waiting messages into a local Maildir.
#include "delivery/DeliverySteps.h"

#include "delivery/FolderSession.h"
#include "mailboxes/POP3Box.h"
#include "store/MaildirWriter.h"
#include "support/host/Convert.h"

namespace fervane::delivery {

void DeliverToMaildir(const TDeliveryContext& context, mailboxes::TPOP3Box& box, std::int32_t& count)
{
    std::string maildir;
    TFolderSession session;
    session.Begin = [&](const mailboxes::TPOP3Box& account, const mailboxes::TSetupForm&) {
        // Blanks around the path are not part of it, as its check has it.
        maildir = host::Trim(account.FMaildirPath);
    };
    // The file is written and on disk when the call returns: no connection,
    // nothing to wait for.
    session.Append = [&](const std::string& file, const std::string&) {
        const store::TMaildirDelivery written = store::WriteToMaildir(file, maildir);
        TAppendOutcome outcome;
        outcome.Appended = written.Delivered;
        if (!written.Delivered) {
            outcome.Error = written.MaildirFault ? imap::AppendError::Folder_Failed : imap::AppendError::File_Error;
            // A full disk, a Maildir that cannot be written or reached: every
            // further message would fail the same way, so they wait.
            outcome.EndsPhase = written.MaildirFault;
            outcome.Text = written.Text;
        }
        return outcome;
    };
    session.End = [](bool) {};
    DeliverThrough(context, box, session, count);
}

}  // namespace fervane::delivery
