#pragma once

#include "app/ActivityLog.h"
#include "app/FailureNotices.h"
#include "app/FormView.h"

#include "delivery/DeliveryContext.h"
#include "delivery/DeliverySteps.h"
#include "delivery/PasswordCommands.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace fervane::imap {
class AppendMail;
}
namespace fervane::mailboxes {
class TPOP3Box;
class TSetupForm;
}
namespace fervane::pop3 {
class GetMail;
enum class GetMailInfo;
enum class GetMailError;
}  // namespace fervane::pop3
namespace fervane::smtp {
class SendMail;
enum class SendMailInfo;
enum class SendMailError;
}  // namespace fervane::smtp

namespace fervane::app {

class TMailboxStatus;

// The phase a delivery cycle begins with.
enum TPhase : unsigned char { phDownload = 0, phSend = 1 };

// The program's host of the delivery cycle: owns the log, the delivery
// timer, the mailboxes' status and the two mail components that all
// mailboxes share in turn, and runs the cycle. It needs Qt Core only: on the
// desktop the main window (TMainWindow) shows it through a TFormView; a run
// without windows has none.
class TQuorForm : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool deliverOnce = false;  // the first argument asked for one delivery
        bool headless = false;     // no windows; log lines also to stdout
    };

    explicit TQuorForm(const Options& options, QObject* parent = nullptr);
    ~TQuorForm() override;

    // The window that shows this form (not owned); none: nothing is drawn.
    void SetView(TFormView* view) { FView = view; }
    TFormView* View() const { return FView; }
    // "Fervane v1.0": the window's title and the caption of the reports.
    std::string Caption() const { return FCaption; }
    // A message box over the window; without one, answered unseen.
    int Ask(const std::string& text, int flags);

    // Opens the setup dialog modally (on its About page with `about`);
    // installed by the program once the dialog exists.
    std::function<void(bool about)> ShowSetupDialog;
    // Closes the setup dialog (and the mailbox dialog over it) without OK.
    std::function<void()> CloseSetupDialog;

    // The setup object is created after the main window; it is not owned.
    void SetSetupForm(mailboxes::TSetupForm* setup);
    mailboxes::TSetupForm* SetupForm() const { return FSetup; }
    // What the mailboxes get of this window and the setup object in a cycle.
    const delivery::TDeliveryContext& DeliveryContext() const { return FDelivery; }

    // Start-up and close.
    void FormCreate();
    void Launch();
    void FormActivate();
    bool FormClose();  // false: the window stays open
    // Closes the form unless a running cycle is not to be stopped.
    void mitCloseClick();
    // The close was accepted: the program is ending.
    bool Closed() const { return FClosed; }
    // SIGTERM/SIGINT (logout, a service stop), in any state: the open dialogs
    // close without their OK (message boxes as Cancel or No), a running cycle
    // stops without asking, and the window closes.
    void EndOnRequest();

    // The delivery cycle and the steps it runs on each mailbox.
    delivery::TDeliverySteps Steps;
    void StartTimer();
    void Deliver();
    void DownloadPhase();
    void SendPhase();
    void PostmasterPhase();
    void UpdateMenus();
    void mitDeliverClick() { Deliver(); }
    void mitStopClick();
    void mitSetupClick();
    // A Stop taken as confirmed, then Close; a cycle still unwinding closes
    // the window when it has ended.
    void StopAndClose();

    // The reports of the mail components' events.
    void GetMail1MailInfo(pop3::GetMail& sender, pop3::GetMailInfo info, const std::string& addinfo);
    void GetMail1MailError(pop3::GetMail& sender, pop3::GetMailError error, const std::string& addinfo);
    void GetMail1HeadersLoaded(pop3::GetMail& sender);
    void GetMail1MessageTooLarge(pop3::GetMail& sender);
    void SendMail1MailInfo(smtp::SendMail& sender, smtp::SendMailInfo info, const std::string& addinfo);
    void SendMail1MailError(smtp::SendMail& sender, smtp::SendMailError error, const std::string& addinfo);
    void WriteWarning(const std::string& problem, const std::string& mailbox, const std::string& subject,
                      const std::string& from, const std::string& to, const std::string& size);

    // The logs.
    void AddToLog(const std::string& text) { Log.AddToLog(text); }
    // Every error-log entry counts as a failure of the phase it comes in.
    void LogError(const std::string& text, bool withSubject)
    {
        FRunFailures |= FPhaseFailure;
        NoteMailboxError(text);
        Log.LogError(text, withSubject);
    }
    void mitClWindowClick() { Log.mitClWindowClick(); }
    void mitClFileClick() { Log.mitClFileClick(); }

    // The tray icon's state; TrayIconStateChanging runs only on a real change.
    void SetTrayState(TTrayIconState state);
    TTrayIconState TrayState() const { return FTrayState; }
    void TrayIconStateChanging(TTrayIconState newState);
    std::string StatusText() const { return FStatusText; }  // "Status : " + state
    std::string TrayHint() const { return FTrayHint; }
    void mitCopyrightClick();  // Help/About

    // The mailboxes' status, shown above the log; none headless.
    TMailboxStatus* MailboxStatus() const { return FStatus; }
    // A desktop notification of a problem (the tray icon's); tests put their own.
    std::function<void(const std::string& title, const std::string& text)> NotifyUser;
    QTimer* Timer() const { return FTimer; }
    // True from the first to the last step of Deliver, also after a Stop.
    bool CycleRunning() const { return FCycleRunning; }
    // The exit code of a single delivery: 0, or what failed in it
    // (kExitMailboxFailed, kExitSendFailed, both added, or kExitSettings).
    int DeliverOnceExitCode() const;

    std::unique_ptr<pop3::GetMail> GetMail1;
    std::unique_ptr<smtp::SendMail> SendMail1;
    // Delivers the mailboxes that go into an IMAP folder, one at a time.
    std::unique_ptr<imap::AppendMail> ImapMail1;
    // Gives the mailboxes that deliver by LMTP to their servers (the SMTP
    // component's connection stays with the SMTP server for the phase).
    std::unique_ptr<smtp::SendMail> LmtpMail1;
    TActivityLog Log;

    int32_t FPhaseCount = 0;
    // Messages of the download phase safely stored: what it downloaded.
    int32_t FPhaseStored = 0;
    // The servers ("POP3 host", "SMTP host") this phase was told a password
    // goes to without encryption: the warning comes once per phase.
    std::vector<std::string> FPlainPasswordWarned;
    void WarnPlainPassword(const std::string& protocol, const std::string& server);
    bool FDelivering = false;
    TPhase FNextPhase = phDownload;
    int32_t FBoxIndex = 0;
    std::string FLastError;
    // What an error-log entry now counts as (kExitMailboxFailed in the
    // download phase, kExitSendFailed in the send and postmaster phases, 0
    // between cycles) and what this run's entries added up to.
    int FPhaseFailure = 0;
    int FRunFailures = 0;
    bool FSettingsFailed = false;  // a single delivery found nothing it could deliver with

signals:
    // The close was accepted: the program ends.
    void closed();

private:
    // Runs `step` on each mailbox of the phase in turn, waiting while it is busy.
    enum class TBoxPhase { Download, Send };
    void ForEachMailbox(TBoxPhase phase, const std::function<void(mailboxes::TPOP3Box&)>& step);
    // What a mailbox's step of a phase did: the status row and the cycle's result.
    void MailboxStepDone(TBoxPhase phase, int index, const mailboxes::TPOP3Box& box, bool skipped, int stored);
    // An error-log entry during a mailbox's step counts for that mailbox.
    void NoteMailboxError(const std::string& text);
    // The status rows follow the mailboxes of the setup object.
    void ShowMailboxes();
    void ShowNextCheck();
    // The cycle's notices: at most one notification for all its mailboxes.
    void NotifyProblems();
    std::string CurrentMailboxName() const;
    void EndSmtpSession();
    // The phase's end for the passwords from commands: the store and the
    // components' copies overwritten.
    void ForgetPasswords();
    // Stop or close: both mail components of a phase end what they do.
    void CancelComponents();
    void CloseDialogs();

    Options FOptions;
    TFormView* FView = nullptr;
    std::string FCaption;
    mailboxes::TSetupForm* FSetup = nullptr;
    delivery::TDeliveryContext FDelivery;
    // The passwords the password commands gave in the phase now running.
    delivery::TPasswordCommands FPasswords;
    bool FSmtpReportsQuiet = false;  // the postmaster's warnings are being mailed
    // A delivery into a folder runs, and the subject of the message it is at.
    bool FFolderDelivery = false;
    std::string FFolderSubject;
    TMailboxStatus* FStatus = nullptr;  // none headless
    // The cycle's results by mailbox index, the errors of the mailbox step
    // now running (index -1: none), and what each mailbox (by name) carries
    // from cycle to cycle.
    std::vector<TCycleResult> FCycleResults;
    int FStepBox = -1;
    int FStepErrors = 0;
    std::string FStepError;
    std::map<std::string, TMailboxHealth> FHealth;
    TTrayIconState FTrayState = TTrayIconState::tsDisabled;
    std::string FTrayHint;
    std::string FStatusText;
    QTimer* FTimer = nullptr;
    bool FCycleRunning = false;
    bool FActivated = false;
    bool FClosed = false;  // the close was accepted: no further cycle, no second close
    bool FCloseAfterCycle = false;  // StopAndClose came while a cycle ran
};

}  // namespace fervane::app
