// The delivery cycle of the main window: phases over all mailboxes, Stop,
// the timer and the menu states.
#include "app/QuorForm.h"

#include "app/CommandLine.h"

#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "smtp/SendMail.h"
#include "support/Language.h"
#include "support/host/EventLoop.h"
#include "support/host/Format.h"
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
    if (FTimer->isActive() && FTimer->interval() == interval)
        return;
    FTimer->start(interval);
}

void TQuorForm::Deliver()
{
    if (FClosed || !FSetup || !FSetup->CanDeliver() || FDelivering || FCycleRunning)
        return;
    TCycleGuard guard(FCycleRunning);
    FDelivering = true;
    UpdateMenus();
    SetTrayState(TTrayIconState::tsAnimated);

    bool sent = FNextPhase != phDownload;
    if (FNextPhase == phDownload)
        DownloadPhase();
    else
        SendPhase();

    if (FSetup->OpenIni() && FSetup->ReadSendImmediately() && FSetup->HasPending()) {
        SendPhase();
        sent = true;
    }

    if (!FCloseAfterCycle && FSetup->Postmaster && !FSetup->Postmaster->FMessages.empty()) {
        // The servers a download phase marked are POP3 servers: only a send
        // phase's marks say that the SMTP server cannot be had.
        if (!sent)
            FSetup->FailedServers.clear();
        PostmasterPhase();
    }

    FPhaseFailure = 0;
    SetTrayState(TTrayIconState::tsEnabled);
    SendMail1->SetWinsockStarted(false);
    GetMail1->SetWinsockStarted(false);
    FDelivering = false;
    UpdateMenus();
    if (FCloseAfterCycle)
        mitCloseClick();
}

void TQuorForm::ForEachMailbox(const std::function<void(mailboxes::TPOP3Box&)>& step)
{
    FSetup->FailedServers.clear();
    FPlainPasswordWarned.clear();
    const int count = FSetup->Boxes.Count();  // counted once, at the start of the phase
    for (int index = 0; index < count; ++index) {
        if (!FDelivering)
            continue;  // Stop: the mailboxes not yet begun are passed over without a line
        mailboxes::TPOP3Box* box = FSetup->Boxes.Items(index);
        AddToLog("");
        AddToLog("Mailbox : \"" + box->DisplayName() + "\"");
        FBoxIndex = index;
        step(*box);
        WaitWhileBusy(*box);
        AddToLog("Done");
    }
}

void TQuorForm::DownloadPhase()
{
    FPhaseFailure = kExitMailboxFailed;
    FPhaseCount = 0;
    FPhaseStored = 0;
    AddToLog("DOWNLOADING started...");
    ForEachMailbox([this](mailboxes::TPOP3Box& box) { Steps.StartDownload(FDelivery, box, *GetMail1); });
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
    ForEachMailbox([this](mailboxes::TPOP3Box& box) { Steps.Forward(FDelivery, box, *SendMail1, FPhaseCount); });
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
    FPlainPasswordWarned.clear();
    Steps.ForwardWarnings(FDelivery, *FSetup->Postmaster, *SendMail1, FPhaseCount);
    WaitWhileBusy(*FSetup->Postmaster);
    EndSmtpSession();
    if (FPhaseCount <= 0) {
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

void TQuorForm::mitStopClick()
{
    const std::string question =
        support::GetLangString("sWantToCancel", "Do you want to CANCEL current operation?");
    if (support::ShowMsgBox(question, support::mb::YesNo | support::mb::IconQuestion, this) !=
        support::id::Yes)
        return;
    GetMail1->SetMail_Action(pop3::TGetMailAction::Cancel_GetMail);
    SendMail1->SetAction(smtp::TMailAction::Cancel_SendMail);
    FDelivering = false;
    UpdateMenus();
}

void TQuorForm::StopAndClose()
{
    if (FDelivering) {
        GetMail1->SetMail_Action(pop3::TGetMailAction::Cancel_GetMail);
        SendMail1->SetAction(smtp::TMailAction::Cancel_SendMail);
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
