// The delivery cycle of the main window: phases over all mailboxes, Stop,
// the timer and the menu states, the status rows and the notifications.
#include "app/QuorForm.h"

#include "app/CommandLine.h"
#include "app/MailboxStatus.h"

#include "delivery/MailboxLog.h"
#include "imap/AppendMail.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "smtp/SendMail.h"
#include "store/MessageStore.h"
#include "support/Language.h"
#include "support/host/DateTime.h"
#include "support/host/EventLoop.h"
#include "support/host/Format.h"
#include "support/host/IniFile.h"
#include "support/ui/MsgBox.h"

#include <QTimer>

namespace fervane::app {
namespace {

// Keeps the event loop running (blocking, never spinning) until `box` is no
// longer busy.
void WaitWhileBusy(const mailboxes::TPOP3Box& box)
{
    while (box.Busy())
        host::WaitMessage();
}

// An error-log entry as the status rows show it: without the log's mark.
std::string InWords(std::string_view entry)
{
    constexpr std::string_view kMark = "ERROR !!! ";
    if (entry.starts_with(kMark))
        entry.remove_prefix(kMark.size());
    return std::string(entry);
}

// Holds the cycle guard from the first to the last step of Deliver, also
// while a stopped cycle unwinds, so no second cycle drives the components.
class TCycleGuard {
public:
    explicit TCycleGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~TCycleGuard() { flag_ = false; }
    TCycleGuard(const TCycleGuard&) = delete;
    TCycleGuard& operator=(const TCycleGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace

void TQuorForm::StartTimer()
{
    if (!FSetup)
        return;
    const int interval = FSetup->Settings.DeliveryInterval * 60000;
    // Setting the same interval on a running timer changes nothing.
    if (!FTimer->isActive() || FTimer->interval() != interval)
        FTimer->start(interval);
    ShowMailboxes();
    ShowNextCheck();
}

void TQuorForm::ShowNextCheck()
{
    if (FStatus)
        FStatus->SetNextCheck(FTimer->isActive() ? host::Now().addMSecs(FTimer->remainingTime()) : QDateTime());
}

void TQuorForm::ShowMailboxes()
{
    if (!FStatus)
        return;
    std::vector<std::pair<std::string, int>> rows;
    if (FSetup)
        for (int index = 0; index < FSetup->Boxes.Count(); ++index) {
            const mailboxes::TPOP3Box* box = FSetup->Boxes.Items(index);
            rows.emplace_back(box->DisplayName(), int(box->FMessages.size()));
        }
    FStatus->SetMailboxes(rows);
}

void TQuorForm::Deliver()
{
    if (FClosed || !FSetup || !FSetup->CanDeliver() || FDelivering || FCycleRunning)
        return;
    TCycleGuard guard(FCycleRunning);
    FDelivering = true;
    UpdateMenus();
    SetTrayState(TTrayIconState::tsAnimated);
    FCycleResults.assign(std::size_t(FSetup->Boxes.Count()), {});
    ShowMailboxes();
    ShowNextCheck();  // a tick of the timer has started its next interval
    if (FStatus)
        FStatus->CycleStarted();

    {
        // The configuration is parsed once for the cycle's steps between
        // the phases; each phase looks at the file once more as it begins.
        host::TIniPhase cycle(FSetup->ConfigIni.get());
        bool sent = FNextPhase != phDownload;
        if (FNextPhase == phDownload)
            DownloadPhase();
        else
            SendPhase();

        // A stopped cycle begins no further phase: what waits, waits for the next.
        if (FDelivering && FSetup->OpenIni() && FSetup->ReadSendImmediately() && FSetup->HasPending()) {
            SendPhase();
            sent = true;
        }

        if (FDelivering && !FCloseAfterCycle && FSetup->Postmaster && !FSetup->Postmaster->FMessages.empty()) {
            // The servers a download phase marked are POP3 servers: only a send
            // phase's marks say that the SMTP server cannot be had.
            if (!sent)
                FSetup->FailedServers.clear();
            PostmasterPhase();
        }
    }

    FPhaseFailure = 0;
    if (FStatus)
        FStatus->CycleEnded();
    NotifyProblems();
    SetTrayState(TTrayIconState::tsEnabled);
    SendMail1->SetWinsockStarted(false);
    GetMail1->SetWinsockStarted(false);
    FDelivering = false;
    UpdateMenus();
    if (FCloseAfterCycle)
        mitCloseClick();
}

void TQuorForm::ForEachMailbox(TBoxPhase phase, const std::function<void(mailboxes::TPOP3Box&)>& step)
{
    FSetup->FailedServers.clear();
    FPlainPasswordWarned.clear();
    const delivery::TPasswordPhase passwords(FPasswords);  // each command runs at most once in the phase
    // Every mailbox step reads the configuration as the phase found it (and
    // its own writes), without parsing or copying the file again.
    host::TIniPhase hold(FSetup->ConfigIni.get());
    const int count = FSetup->Boxes.Count();  // counted once, at the start of the phase
    for (int index = 0; index < count; ++index) {
        if (!FDelivering)
            continue;  // Stop: the mailboxes not yet begun are passed over without a line
        mailboxes::TPOP3Box* box = FSetup->Boxes.Items(index);
        AddToLog("");
        AddToLog("Mailbox : \"" + box->DisplayName() + "\"");
        FBoxIndex = index;
        if (FStatus)
            FStatus->MailboxStarted(index);
        // A server that failed earlier in the phase is not asked again: the
        // mailbox is passed over (in the send phase every mailbox shares it).
        const bool skipped = phase == TBoxPhase::Download ? FSetup->IsFailedServer(box->FServer)
                                                          : delivery::DestinationFailed(*FSetup, *box);
        const int storedBefore = FPhaseStored;
        FStepBox = index;
        FStepErrors = 0;
        FStepError.clear();
        step(*box);
        WaitWhileBusy(*box);
        delivery::CloseLog(*box);
        FStepBox = -1;
        MailboxStepDone(phase, index, *box, skipped, FPhaseStored - storedBefore);
        AddToLog("Done");
    }
    ForgetPasswords();
    // The phase's one write of the file: the downloads' waiting lists (their
    // commit records stay until it is on disk) and the mailboxes' sections.
    if (!hold.End())
        FDelivery.StoreError(FSetup->ConfigIni->LastError());
}

void TQuorForm::NoteMailboxError(const std::string& text)
{
    if (FStepBox < 0)
        return;
    ++FStepErrors;
    FStepError = InWords(text);
}

void TQuorForm::MailboxStepDone(TBoxPhase phase, int index, const mailboxes::TPOP3Box& box, bool skipped,
                                int stored)
{
    using TCheck = TMailboxStatus::TCheck;
    // A skipped mailbox failed for the reason its server failed before.
    std::string error = FStepError;
    if (error.empty() && skipped)
        error = InWords(FLastError);
    const bool failed = FStepErrors > 0 || skipped;
    TCycleResult& result = FCycleResults.at(std::size_t(index));
    if (phase == TBoxPhase::Download) {
        // A check the user stopped is neither good nor failed.
        const TCheck check = !FDelivering ? TCheck::Stopped : failed ? TCheck::Failed : TCheck::Ok;
        if (FDelivering)
            result.check = failed ? TCycleResult::TCheck::Failed : TCycleResult::TCheck::Ok;
        if (FStatus)
            FStatus->CheckDone(index, check, stored, host::Now(), failed ? error : std::string());
    } else if (FDelivering && (FStepErrors > 0 || (skipped && !box.FMessages.empty()))) {
        // A message refused (for good it has left the list), or the send
        // phase's server failed with messages of this mailbox waiting.
        result.deliveryFailed = true;
        if (FStatus)
            FStatus->SetError(index, error);
    }
    if (FStatus)
        FStatus->SetWaiting(index, int(box.FMessages.size()));
}

void TQuorForm::NotifyProblems()
{
    if (!FSetup)
        return;
    std::vector<TNoticeLine> lines;
    for (std::size_t index = 0; index < FCycleResults.size() && int(index) < FSetup->Boxes.Count(); ++index) {
        const std::string name = FSetup->Boxes.Items(int(index))->DisplayName();
        const TNotice notice = NextNotice(FHealth[name], FCycleResults[index]);
        if (notice == TNotice::None)
            continue;
        std::string error;
        if (FStatus)
            error = FStatus->Row(int(index)).error;
        lines.push_back({name, notice, error});
    }
    FCycleResults.clear();
    const TNotification notification = ComposeNotification(lines);
    // The setting is read only when there is something to say.
    if (notification.title.empty() || !FSetup->ReadDesktopNotifications() || !NotifyUser)
        return;
    NotifyUser(notification.title, notification.text);
}

void TQuorForm::DownloadPhase()
{
    FPhaseFailure = kExitMailboxFailed;
    FPhaseCount = 0;
    FPhaseStored = 0;
    store::ResetMessageNameCounters();  // the store's folders are listed afresh
    AddToLog("DOWNLOADING started...");
    if (FStatus)
        FStatus->PhaseStarted("Downloading", FSetup->Boxes.Count());
    ForEachMailbox(TBoxPhase::Download,
                   [this](mailboxes::TPOP3Box& box) { Steps.StartDownload(FDelivery, box, *GetMail1); });
    AddToLog("");
    // Stored ones only: a message listed but not stored (too large, or a
    // session that broke off) was not downloaded.
    AddToLog(host::Format("Downloaded %d messages", {FPhaseStored}));
    AddToLog("DOWNLOADING finished\r\n");
    if (FSetup->HasPending())
        FNextPhase = phSend;
}

void TQuorForm::SendPhase()
{
    FPhaseFailure = kExitSendFailed;
    FPhaseCount = 0;
    AddToLog("SENDING started...");
    SendMail1->KeepConnectionOpen = true;  // one connection serves the whole phase
    if (FStatus)
        FStatus->PhaseStarted("Sending", FSetup->Boxes.Count());
    ForEachMailbox(TBoxPhase::Send, [this](mailboxes::TPOP3Box& box) {
        if (box.FDeliverTo == settings::TDeliverTo::Smtp) {
            Steps.Forward(FDelivery, box, *SendMail1, FPhaseCount);
            return;
        }
        if (box.FDeliverTo == settings::TDeliverTo::Lmtp) {
            Steps.DeliverByLmtp(FDelivery, box, *LmtpMail1, FPhaseCount);
            return;
        }
        // A "Deliver To" that names no known way fails the mailbox's check;
        // one changed to such a value while the program runs sends nothing.
        if (box.FDeliverTo == settings::TDeliverTo::Unknown) {
            AddToLog("Mailbox skipped: its \"Deliver To\" is none of SMTP, IMAP, Maildir, MDA and LMTP.");
            return;
        }
        FFolderDelivery = true;
        if (box.FDeliverTo == settings::TDeliverTo::Maildir)
            Steps.DeliverToMaildir(FDelivery, box, FPhaseCount);
        else if (box.FDeliverTo == settings::TDeliverTo::Mda)
            Steps.DeliverToMda(FDelivery, box, FPhaseCount);
        else
            Steps.DeliverToFolder(FDelivery, box, *ImapMail1, FPhaseCount);
        FFolderDelivery = false;
        FFolderSubject.clear();
    });
    EndSmtpSession();
    AddToLog("");
    AddToLog(host::Format("%d messages has been sent", {FPhaseCount}));
    AddToLog("SENDING finished\r\n");
    FNextPhase = phDownload;
}

void TQuorForm::PostmasterPhase()
{
    FPhaseFailure = kExitSendFailed;
    FPhaseCount = 0;
    AddToLog("Trying to send Warnings to Postmaster...");
    if (FStatus)
        FStatus->PhaseStarted("Warnings to the postmaster", 0);
    FPlainPasswordWarned.clear();
    const delivery::TPasswordPhase passwords(FPasswords);
    Steps.ForwardWarnings(FDelivery, *FSetup->Postmaster, *SendMail1, FPhaseCount);
    WaitWhileBusy(*FSetup->Postmaster);
    EndSmtpSession();
    ForgetPasswords();
    if (!FDelivering) {
        // Stopped: the warnings not sent stay queued; no failure to report.
        AddToLog(host::Format("%d warnings has been sent", {FPhaseCount}) + "\r\n");
    } else if (FPhaseCount <= 0) {
        const std::string text = "ERROR !!! Unable to send warnings to Postmaster!";
        AddToLog(text + "\r\n");
        LogError(text, false);
    } else {
        AddToLog(host::Format("%d warnings has been sent", {FPhaseCount}) + "\r\n");
    }
}

void TQuorForm::EndSmtpSession()
{
    // The connection kept for the phase ends with QUIT (bounded by the idle
    // time-out; Stop cancels it).
    SendMail1->QuitSession();
    while (SendMail1->Busy())
        host::WaitMessage();
    SendMail1->AbortSession();
    SendMail1->CloseSocket();
}

void TQuorForm::ForgetPasswords()
{
    FPasswords.Forget();
    // Each step gives the components their passwords anew.
    net::WipeSecret(GetMail1->User_Password);
    net::WipeSecret(SendMail1->SMTP_Password);
    net::WipeSecret(ImapMail1->Password);
}

void TQuorForm::mitStopClick()
{
    const std::string question =
        support::GetLangString("sWantToCancel", "Do you want to CANCEL current operation?");
    if (Ask(question, support::mb::YesNo | support::mb::IconQuestion) != support::id::Yes)
        return;
    CancelComponents();
    FDelivering = false;
    UpdateMenus();
}

void TQuorForm::CancelComponents()
{
    GetMail1->SetMail_Action(pop3::TGetMailAction::Cancel_GetMail);
    SendMail1->SetAction(smtp::TMailAction::Cancel_SendMail);
    ImapMail1->Abort();
    LmtpMail1->SetAction(smtp::TMailAction::Cancel_SendMail);
    FPasswords.Cancel();
}

void TQuorForm::StopAndClose()
{
    if (FDelivering) {
        CancelComponents();
        FDelivering = false;
        UpdateMenus();
    }
    // A cycle that is still unwinding closes the window when it has ended,
    // so that nothing is logged after "deactivated".
    if (FCycleRunning) {
        FCloseAfterCycle = true;
        return;
    }
    mitCloseClick();
}

void TQuorForm::mitSetupClick()
{
    if (!FSetup)
        return;
    if (ShowSetupDialog)
        ShowSetupDialog(false);
    else
        FSetup->SettingsValid(true);  // no dialog: the failing check is reported
    UpdateMenus();
    StartTimer();
}

}  // namespace fervane::app
