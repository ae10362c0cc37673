// Delivery of a mailbox's waiting messages into a folder of its IMAP account.
#include "delivery/DeliverySteps.h"

#include "delivery/DeliveryContext.h"
#include "delivery/Disposal.h"
#include "delivery/FolderSession.h"
#include "delivery/HeaderValues.h"
#include "delivery/MailboxLog.h"
#include "delivery/MdaRun.h"
#include "delivery/MessageLines.h"
#include "imap/AppendMail.h"
#include "imap/InternalDate.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/HeaderDecode.h"
#include "settings/DeliverTo.h"
#include "store/MessageStore.h"
#include "support/host/Convert.h"
#include "support/host/EventLoop.h"
#include "support/host/Paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace fervane::delivery {
namespace {

constexpr std::string_view kImapMark = "imap:";
constexpr std::string_view kMaildirMark = "maildir:";
constexpr std::string_view kMdaMark = "mda:";
constexpr std::string_view kLmtpMark = "lmtp:";

// Where the messages of `box` go, for the log lines and warnings.
std::string FolderName(const mailboxes::TPOP3Box& box)
{
    if (box.FDeliverTo == settings::TDeliverTo::Maildir)
        return "Maildir \"" + box.FMaildirPath + "\"";
    if (box.FDeliverTo == settings::TDeliverTo::Mda)
        return "delivery program \"" + MdaProgramName(box.FMdaCommand) + "\"";
    std::string name = "IMAP folder \"" + box.FImapFolder + "\"";
    if (!box.FImapUser.empty())
        name += " of " + box.FImapUser;
    return name + " at " + box.FImapServer;
}

// The failures that concern the account, not the server: another mailbox's
// account on the same server may still log in.
bool AccountFailure(imap::AppendError error)
{
    using E = imap::AppendError;
    return error == E::Login_Rejected || error == E::Token_Failed || error == E::Over_Quota;
}

}  // namespace

std::uint16_t ImapPortOf(const mailboxes::TPOP3Box& box)
{
    const std::int32_t port = box.FImapPort > 0 && box.FImapPort <= 0xFFFF
                                  ? box.FImapPort
                                  : settings::DefaultImapPort(box.FImapSecurity);
    return static_cast<std::uint16_t>(port);
}

std::string FailedImapServerKey(const mailboxes::TPOP3Box& box)
{
    return std::string(kImapMark) + box.FImapServer + ":" + std::to_string(ImapPortOf(box));
}

std::string FailedImapAccountKey(const mailboxes::TPOP3Box& box)
{
    return FailedImapServerKey(box) + " " + box.FImapUser;
}

std::string FailedMaildirKey(const mailboxes::TPOP3Box& box)
{
    return std::string(kMaildirMark) + host::WithHomeExpanded(box.FMaildirPath);
}

std::string FailedMdaKey(const mailboxes::TPOP3Box& box)
{
    return std::string(kMdaMark) + box.FMdaCommand;
}

std::string FailedLmtpServerKey(const mailboxes::TPOP3Box& box)
{
    return std::string(kLmtpMark) + host::Trim(box.FLmtpServer);
}

bool DestinationFailed(const mailboxes::TSetupForm& setup, const mailboxes::TPOP3Box& box)
{
    if (box.FDeliverTo == settings::TDeliverTo::Imap)
        return setup.IsFailedServer(FailedImapServerKey(box)) || setup.IsFailedServer(FailedImapAccountKey(box));
    if (box.FDeliverTo == settings::TDeliverTo::Maildir)
        return setup.IsFailedServer(FailedMaildirKey(box));
    if (box.FDeliverTo == settings::TDeliverTo::Mda)
        return setup.IsFailedServer(FailedMdaKey(box));
    if (box.FDeliverTo == settings::TDeliverTo::Lmtp)
        return setup.IsFailedServer(FailedLmtpServerKey(box));
    return std::any_of(setup.FailedServers.begin(), setup.FailedServers.end(), [](const std::string& failed) {
        return !failed.starts_with(kImapMark) && !failed.starts_with(kMaildirMark) && !failed.starts_with(kMdaMark)
               && !failed.starts_with(kLmtpMark);
    });
}

void DeliverThrough(const TDeliveryContext& context, mailboxes::TPOP3Box& box, const TFolderSession& session,
                    std::int32_t& count)
{
    host::IniFile* ini = context.ConfigIni();
    const std::string section = LoadForPhase(context, box);
    mailboxes::TSetupForm* setup = context.Setup;
    if (box.FMessages.empty() || !setup)
        return;
    if (DestinationFailed(*setup, box)) {
        context.Log("Mailbox skipped !");
        return;
    }
    box.FBusy = true;
    const bool backup = setup->ReadBackupMessages();
    const std::string destination = FolderName(box);
    if (box.FDeliverTo == settings::TDeliverTo::Imap && box.FImapSecurity == settings::TTlsMode::None
        && box.FImapTokenCommand.empty() && !box.FImapPassword.empty() && context.PlainPassword)
        context.PlainPassword("IMAP", box.FImapServer);
    session.Begin(box, *setup);

    TWaitingList waiting(context, section, box.FMessages);
    bool stopped = false;
    bool unremoved = false;  // delivered, but the file could not go
    TPhaseEnd end([&] {
        // A delivered message whose file stayed is delivered again unless
        // its key goes: then the list is written at once.
        waiting.WriteAtEnd(!unremoved);
        session.End(stopped || context.StopAsked());
        context.SetFolderSubject({});
        box.LoadFromIni(ini, section);
        box.FBusy = false;
    });
    static const std::vector<std::string_view> kLines{"From:", "Subject:", "Date:"};
    const std::vector<std::string>& messages = waiting.Messages();
    for (std::size_t index = 0; index < messages.size(); ++index) {
        // Stop: the messages not yet tried wait for the next cycle.
        if (context.StopAsked()) {
            stopped = true;
            break;
        }
        waiting.WriteWhenDue();
        const std::string& file = messages[index];
        bool readable = false;
        const std::vector<std::string> values =
            ReadHeaderValues(file, kLines, kHeaderReadBlock, &readable, THeaderScope::Header);
        const std::string& from = values[0];
        const std::string subject = pop3::DecodeHeaderWords(values[1]);
        context.SetFolderSubject(subject);
        struct stat st {};
        if (readable && ::stat(file.c_str(), &st) != 0)
            readable = false;

        TDisposal disposal = TDisposal::Keep;
        std::string logRecord;
        bool endsPhase = false;
        std::optional<std::size_t> warningIndex;  // the warning that carries a refused message
        if (!readable) {
            context.SetFolderSubject({});
            disposal = ReportUnopened(context, file);
        } else {
            const auto size = static_cast<long long>(st.st_size);
            box.FSendingFile = file;
            const TAppendOutcome outcome = session.Append(file, imap::InternalDateOf(values[2], st.st_mtime));
            box.FSendingFile.clear();
            if (outcome.Appended) {
                ++count;
                context.Log(SentLine(subject, size,
                                     outcome.DeliveredTo.empty() ? std::vector{destination} : outcome.DeliveredTo));
                // Written once the file is gone: a stop between the tagged
                // OK and the removal delivers the message again, so that span
                // is kept short.
                if (box.FUseLog) {
                    std::string event = box.FDeliverTo == settings::TDeliverTo::Maildir
                                            ? "Message delivered into " + destination
                                        : box.FDeliverTo == settings::TDeliverTo::Mda
                                            ? "Message delivered through " + destination
                                            : "Message delivered into IMAP folder \"" + box.FImapFolder + "\"";
                    if (!outcome.Uid.empty())
                        event += " (APPENDUID " + outcome.Uid + ")";
                    logRecord = store::LogRecord(event, subject, NamePart(from) + " <" + AddressPart(from) + ">", size);
                }
                disposal = TDisposal::Redirected;
            } else if (outcome.Error == imap::AppendError::Cancelled) {
                context.Log(box.FDeliverTo == settings::TDeliverTo::Imap
                                ? "The delivery into the IMAP folder was cancelled; the message waits."
                                : "The delivery through the " + destination + " was cancelled; the message waits.");
                stopped = true;
            } else if (outcome.Deferred) {
                context.Log(outcome.Text);
            } else {
                const std::string text =
                    "ERROR !!! " + (outcome.Text.empty() ? std::string("The IMAP server did not take the message.")
                                                         : outcome.Text);
                context.Log(text);
                context.Error(text, true);
                mailboxes::TPostmaster* postmaster = setup->Postmaster.get();
                const std::size_t warningsBefore = postmaster ? postmaster->FMessages.size() : 0;
                context.Warning(text, subject, DecodedNamePart(from) + " <" + AddressPart(from) + ">", destination,
                                std::to_string(size) + " bytes");
                // Refused for good: giving it again would meet the same
                // refusal. The warning just written carries it.
                if (outcome.RefusedForGood) {
                    disposal = TDisposal::Undelivered;
                    if (postmaster && postmaster->FMessages.size() > warningsBefore)
                        warningIndex = postmaster->FMessages.size() - 1;
                }
                // A server that cannot be had (not found, no answer, no
                // secure connection, login or token refused, the account
                // full) is not asked again in this phase: the rest wait.
                if (outcome.EndsPhase || imap::EndsThePhase(outcome.Error)) {
                    setup->AddFailedServer(box.FDeliverTo == settings::TDeliverTo::Maildir ? FailedMaildirKey(box)
                                           : box.FDeliverTo == settings::TDeliverTo::Mda  ? FailedMdaKey(box)
                                           : AccountFailure(outcome.Error)                ? FailedImapAccountKey(box)
                                                                                          : FailedImapServerKey(box));
                    endsPhase = true;
                }
            }
        }
        if (disposal == TDisposal::Keep) {
            waiting.Stays(index);
            if (endsPhase || stopped)
                break;
            continue;
        }
        // Only now, after the server's tagged OK, do the file and its key go.
        if (!Leave(context, box, waiting, index, {disposal, backup, session.DueRecords, warningIndex, logRecord})
            && disposal == TDisposal::Redirected)
            unremoved = true;
    }
    end.Run();
}

void DeliverToFolder(const TDeliveryContext& context, mailboxes::TPOP3Box& box, imap::AppendMail& mail,
                     std::int32_t& count)
{
    bool waiting = false;
    std::string noPassword;  // why the password command gave none: nothing is appended
    TFolderSession session;
    session.Begin = [&](const mailboxes::TPOP3Box& account, const mailboxes::TSetupForm& setup) {
        mail.Server = account.FImapServer;
        mail.Port = ImapPortOf(account);
        mail.Security = account.FImapSecurity;
        mail.User = account.FImapUser;
        mail.Password = account.FImapPassword;
        if (account.FImapTokenCommand.empty() && !host::Trim(account.FImapPasswordCommand).empty()) {
            if (!context.PasswordFromCommand(account.FImapPasswordCommand, mail.Password, noPassword))
                noPassword = "IMAP account " + account.FImapUser + " at " + account.FImapServer + ": " + noPassword;
            else if (account.FImapSecurity == settings::TTlsMode::None && context.PlainPassword)
                context.PlainPassword("IMAP", account.FImapServer);
        }
        mail.Certificate_SHA256 = account.FImapCertificateSHA256;
        mail.Token_Command = account.FImapTokenCommand;
        mail.Folder = account.FImapFolder.empty() ? std::string("INBOX") : account.FImapFolder;
        // The delivery side's time-out, as the SMTP component has it: below
        // one second it would mean no limit at all.
        const std::int32_t timeout = setup.ReadSMTPTimeout();
        mail.TimeoutSeconds = timeout < 1 ? 60 : timeout;
        mail.OnDone = [&](imap::AppendMail&) { waiting = false; };
    };
    session.Append = [&](const std::string& file, const std::string& internalDate) {
        TAppendOutcome outcome;
        if (!noPassword.empty()) {
            outcome.Error = imap::AppendError::Token_Failed;  // as a token command that gave none
            outcome.Text = noPassword;
            return outcome;
        }
        waiting = true;
        mail.Append(file, internalDate);
        // Once the component is no longer busy its done notice has been
        // handled; one that never became busy posts none.
        while (waiting && mail.Busy())
            host::WaitMessage();
        waiting = false;
        outcome.Appended = mail.Appended;
        outcome.Error = mail.Appended ? imap::AppendError::No_Error : mail.Last_Error;
        outcome.Text = mail.Last_Text;
        outcome.Uid = mail.Append_Uid;
        return outcome;
    };
    session.End = [&](bool stopped) {
        mail.OnDone = nullptr;
        if (stopped) {
            mail.Abort();
            return;
        }
        // LOGOUT, bounded by the time-out; Stop aborts it.
        mail.Logout();
        while (mail.Busy())
            host::WaitMessage();
    };
    DeliverThrough(context, box, session, count);
}

}  // namespace fervane::delivery
