// Forwarding of a mailbox's waiting messages through the SMTP component.
#include "mailboxes/POP3Box.h"

#include "mailboxes/DeliveryHooks.h"
#include "mailboxes/ForwardingSteps.h"
#include "mailboxes/HeaderValues.h"
#include "mailboxes/MailboxLog.h"
#include "mailboxes/MessageStore.h"
#include "mailboxes/SettingsKeys.h"
#include "mailboxes/SetupForm.h"
#include "smtp/SendMail.h"
#include "support/Language.h"
#include "support/host/EventLoop.h"
#include "support/host/Files.h"
#include "support/host/Format.h"
#include "support/host/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace fervane::mailboxes {
namespace {

// What becomes of a message after its send.
enum class TDisposal {
    Keep,         // not accepted (or not sent): waits for the next cycle
    Redirected,   // accepted: backup or delete
    Undelivered,  // refused for good: Undelivered folder or delete
    Dropped,      // its file is gone: only the list entry goes
};

// The file is gone while its folder is there. A folder that is missing or
// cannot be searched (an unmounted or locked store) says nothing about the
// file, so such a message keeps waiting.
bool MessageFileGone(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    return ::stat(host::FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// In the log window and the error log.
void ReportStoreError(const std::string& text)
{
    HookAddToLog(text);
    HookLogError(text, false);
}

}  // namespace

void ResetMessageFields(smtp::SendMail& mail)
{
    mail.ListTo.clear();
    mail.Listcc.clear();
    mail.ListBcc.clear();
    mail.Headers.clear();
    mail.MailText.clear();
    mail.FROM_Address.clear();
    mail.FROM_Name.clear();
    mail.TO_Address.clear();
    mail.TO_Name.clear();
    mail.ClearAttachments();
    mail.DirectMessage.clear();
}

void SetSmtpPortAndTimeouts(smtp::SendMail& mail, const TSetupForm& setup)
{
    // The port is a 16-bit value: only the low 16 bits of the setting count.
    mail.SetSMTP_Port(static_cast<std::uint16_t>(setup.ReadSMTPPort()));
    std::int32_t timeout = setup.ReadSMTPTimeout();
    if (timeout < 1)
        timeout = 60;
    mail.TimeoutConnect = timeout;
    mail.TimeoutArp = timeout;
    mail.Security = setup.ReadSMTPSecurity();
    mail.SMTP_User = setup.ReadSMTPUser();
    mail.SMTP_Password = setup.ReadSMTPPassword();
    mail.Certificate_SHA256 = setup.ReadSMTPCertificateSHA256();
    mail.Token_Command = setup.ReadSMTPTokenCommand();
}

void SendAndWait(smtp::SendMail& mail, bool& sending)
{
    mail.SetAction(smtp::TMailAction::Send_Mail);
    // Once the component is no longer busy its done notice has been handled;
    // a component that never became busy posts none, so waiting ends there too.
    while (sending && mail.Busy())
        host::WaitMessage();
    sending = false;
}

void TPOP3Box::DoSendDone(smtp::SendMail& sender)
{
    if (FSavedOnSendDone)
        FSavedOnSendDone(sender);
    FSending = false;
}

void TPOP3Box::Forward(smtp::SendMail& sender, std::int32_t& count)
{
    TSetupForm* setup = DeliveryHooks().Setup;
    host::IniFile* ini = setup ? setup->ConfigIni.get() : nullptr;
    const std::string section = DisplayName();
    LoadFromIni(ini, section);
    if (FMessages.empty() || !setup) {
        FBusy = false;
        return;
    }

    FBusy = true;
    sender.SetSMTP_Server(setup->ReadSMTPServer());
    if (setup->IsFailedServer(sender.SMTP_Server())) {
        HookAddToLog("Mailbox skipped !");
        FBusy = false;
        return;
    }
    SetSmtpPortAndTimeouts(sender, *setup);

    FSavedOnSendDone = sender.OnDone;
    sender.OnDone = [this](smtp::SendMail& mail) { DoSendDone(mail); };

    // The waiting list in memory and on disk stay equal: a message that goes
    // leaves FMessages and the list is written anew at once, so the messages
    // behind it keep their place in the file. `at` is the current message's
    // index in the live list (FSendIndex for the error reports).
    const std::size_t total = FMessages.size();
    std::size_t at = 0;
    for (std::size_t step = 0; step < total && at < FMessages.size(); ++step) {
        const std::string file = FMessages[at];
        sender.Message_Accepted = false;
        TDisposal disposal = TDisposal::Keep;
        std::string logRecord;

        const std::string recipient = ReadHeaderValue(file, "To:");
        if (recipient.empty()) {
            const std::string text = host::Format(
                support::GetLangString("sEOpenFile", "Unable to open message \"%s\" !"), {file});
            HookLogError(text, true);
            HookAddToLog(text);
            // A listed message whose file no longer exists would be reported
            // in every cycle for ever; it leaves the list instead.
            if (MessageFileGone(file)) {
                HookAddToLog("The message file is missing; it leaves the waiting list.");
                disposal = TDisposal::Dropped;
            }
        } else {
            FSending = true;
            FSendIndex = static_cast<std::int32_t>(at);
            ResetMessageFields(sender);
            sender.ListTo = FToAddresses;
            const std::string from = ReadHeaderValue(file, "From:");
            sender.FROM_Address = AddressPart(from);
            sender.FROM_Name = NamePart(from);
            sender.Subject = ReadHeaderValue(file, "Subject:");

            if (setup->ReadSendAsAttachment()) {
                sender.Attachments.push_back(file);
                sender.MailText.push_back(HookApplicationTitle() + " " + HookProgramVersion());
                sender.MailText.push_back("Redirected message. Please, see attachment.");
                sender.MailText.push_back("Received from " + NamePart(sender.FROM_Name) + " <" +
                                          AddressPart(sender.FROM_Address) + "> at " +
                                          ReadHeaderValue(file, "Date:") + ".");
                sender.MailText.push_back("Mailbox [" + section + "]");
            } else {
                sender.DirectMessage = file;
            }
            // Not every failure records its own code, so a refusal for good of
            // an earlier message must not be taken for this one's.
            sender.Last_Error = smtp::SendMailError::No_Error;
            SendAndWait(sender, FSending);

            if (sender.Message_Accepted) {
                ++count;
                // Written once the file is gone: a stop between the
                // acceptance and the removal sends the message again, so
                // that span is kept short.
                if (FUseLog) {
                    const std::string value = ReadHeaderValue(file, "From:");
                    const std::string from_text = NamePart(value) + " <" + AddressPart(value) + ">";
                    logRecord = LogRecord("Message redirected", sender.Subject, from_text, FileSizeOf(file));
                }
                disposal = TDisposal::Redirected;
            } else if (sender.Last_Error == smtp::SendMailError::Recipient_Rejected) {
                // Refused for good: sending it again would meet the same refusal.
                disposal = TDisposal::Undelivered;
            }
        }

        if (disposal == TDisposal::Keep) {
            ++at;
            continue;
        }
        // Only now, after the server's verdict, do the file and its key go.
        // The file first: a stop in between leaves a key whose file is gone,
        // which the next cycle drops with a log line, never a file that no
        // list names. A file that cannot be moved or removed stays where it
        // is and its key goes all the same (else it would be sent again in
        // every cycle); both failures are reported.
        FMessages.erase(FMessages.begin() + static_cast<std::ptrdiff_t>(at));
        bool fileDone = true;
        if (disposal == TDisposal::Redirected)
            fileDone = setup->ReadBackupMessages() ? MoveToBackup(file) : host::DeleteFile(file);
        else if (disposal == TDisposal::Undelivered)
            fileDone = setup->ReadKeepUndelivered() ? MoveToUndelivered(file) : host::DeleteFile(file);
        if (!fileDone)
            ReportStoreError("Unable to remove message file \"" + file + "\": " + std::strerror(errno));
        if (ini && !ini->Update([&](host::IniDocument& doc) {
                doc.SetNumberedList(section, kMessage, FMessages);
                return true;
            }))
            ReportStoreError(ini->LastError());
        if (!logRecord.empty())
            WriteLog(*this, logRecord);
    }

    sender.OnDone = FSavedOnSendDone;
    FSavedOnSendDone = nullptr;
    LoadFromIni(ini, section);
    FBusy = false;
}

}  // namespace fervane::mailboxes
