/*
 * Builds the object a run is centred on and carries it from start-up to close. The constructor
 * joins the log, the timer and the mail components by callbacks; SetSetupForm then hands the
 * mailboxes their own set of callbacks, and Launch settles the first phase and starts the timer. A
 * single delivery runs from FormActivate and ends in the same close path as a menu command. The
 * window is reached only through FView, which may be null, so each use tests it. FDelivering,
 * FNextPhase and FBoxIndex are shared with the delivery cycle.
 */
#include "app/QuorForm.h"

#include "app/CommandLine.h"
#include "app/MailboxStatus.h"

#include "imap/AppendMail.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "smtp/SendMail.h"
#include "support/Version.h"
#include "support/ui/MsgBox.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace fervane::app {

TQuorForm::TQuorForm(const Options& options, QObject* parent) : QObject(parent), FOptions(options)
{
    setObjectName(QStringLiteral("QuorForm"));
    // Headless, nobody sees a window: the log lines go to standard output
    // only, and there are no status rows to keep.
    if (FOptions.headless) {
        Log.SetEcho(stdout, true);
        Log.KeepLines(false);
    } else {
        FStatus = new TMailboxStatus(this);
    }

    // Owned by the form as its child; each timeout starts a cycle through Deliver.
    FTimer = new QTimer(this);
    FTimer->setObjectName(QStringLiteral("Timer"));
    connect(FTimer, &QTimer::timeout, this, &TQuorForm::Deliver);

    // The mail components with their starting values; the mailbox steps set
    // servers, ports, time-outs and logins before each use.
    GetMail1 = std::make_unique<pop3::GetMail>();
    GetMail1->Opt_Delete = false;
    GetMail1->Opt_Preview = true;
    GetMail1->Opt_Skip = false;
    GetMail1->Mail_Port = 110;
    GetMail1->OnMailInfo = [this](pop3::GetMail& s, pop3::GetMailInfo i, const std::string& a) {
        GetMail1MailInfo(s, i, a);
    };
    GetMail1->OnMailError = [this](pop3::GetMail& s, pop3::GetMailError e, const std::string& a) {
        GetMail1MailError(s, e, a);
    };
    GetMail1->OnHeadersLoaded = [this](pop3::GetMail& s) { GetMail1HeadersLoaded(s); };

    SendMail1 = std::make_unique<smtp::SendMail>();
    SendMail1->SetSMTP_Port(25);
    SendMail1->KeepConnectionOpen = true;
    SendMail1->OnMailInfo = [this](smtp::SendMail& s, smtp::SendMailInfo i, const std::string& a) {
        // The flag is set through the QuietSmtpReports hook below and drops errors as well as
        // progress reports. LmtpMail1 shares the same handlers but is not silenced by it.
        if (!FSmtpReportsQuiet)
            SendMail1MailInfo(s, i, a);
    };
    SendMail1->OnMailError = [this](smtp::SendMail& s, smtp::SendMailError e, const std::string& a) {
        if (!FSmtpReportsQuiet)
            SendMail1MailError(s, e, a);
    };

    LmtpMail1 = std::make_unique<smtp::SendMail>();
    LmtpMail1->OnMailInfo = [this](smtp::SendMail& s, smtp::SendMailInfo i, const std::string& a) {
        SendMail1MailInfo(s, i, a);
    };
    LmtpMail1->OnMailError = [this](smtp::SendMail& s, smtp::SendMailError e, const std::string& a) {
        SendMail1MailError(s, e, a);
    };

    ImapMail1 = std::make_unique<imap::AppendMail>();
    ImapMail1->OnInfo = [this](imap::AppendMail&, const std::string& text) { AddToLog(text); };

    // The log calls these hooks later, so they read the form's state at that moment. FSetup is
    // still null here and becomes null again at the end of a run, hence the test in each hook that
    // uses it.
    TActivityLog::Hooks hooks;
    hooks.mailboxName = [this] { return CurrentMailboxName(); };
    // A folder delivery takes precedence; otherwise the LMTP component's subject is used only
    // while the current mailbox is busy and delivers by LMTP. With an index out of range it falls
    // back to SendMail1.
    hooks.subject = [this] {
        if (FFolderDelivery)
            return FFolderSubject;
        // A mailbox delivering by LMTP sends on a component of its own.
        const bool lmtp = FSetup && FBoxIndex >= 0 && FBoxIndex < FSetup->Boxes.Count()
                          && FSetup->Boxes.Items(FBoxIndex)->FBusy
                          && FSetup->Boxes.Items(FBoxIndex)->FDeliverTo == settings::TDeliverTo::Lmtp;
        return lmtp ? LmtpMail1->Subject : SendMail1->Subject;
    };
    hooks.logErrorsChecked = [this] { return FSetup && FSetup->Settings.LogErrorsToFile; };
    hooks.uncheckLogErrors = [this] {
        if (FSetup)
            FSetup->Settings.LogErrorsToFile = false;
    };
    Log.SetHooks(std::move(hooks));

    // No view is set yet, so the tray state and texts made here reach no window; a view attached
    // later has to read them from the form.
    FormCreate();
}


TQuorForm::~TQuorForm() = default;

void TQuorForm::SetSetupForm(mailboxes::TSetupForm* setup)
{
    FSetup = setup;
    // What the mailboxes need of the main window while they download and
    // forward; a form without a setup object hands them nothing.
    delivery::TDeliveryContext& hooks = FDelivery;
    if (!setup) {
        // Drops every callback and the pointers to the setup object and the passwords together, so
        // that nothing here refers to the setup object once its owner destroys it.
        hooks = {};
        return;
    }
    hooks.Setup = setup;
    hooks.AddToLog = [this](const std::string& text) { AddToLog(text); };
    hooks.LogError = [this](const std::string& text, bool withSubject) { LogError(text, withSubject); };
    // Counts add up over the phase: reports of 2 and then 3 raise FPhaseStored by 5.
    hooks.MessagesStored = [this](int count) { FPhaseStored += count; };
    hooks.ApplicationTitle = [] { return QCoreApplication::applicationName().toStdString(); };
    hooks.ProgramVersion = [] { return support::FileVersionText(0); };
    hooks.MainCaption = [this] { return Caption(); };
    hooks.QuietSmtpReports = [this](bool quiet) { FSmtpReportsQuiet = quiet; };
    hooks.Download.MessageTooLarge = [this](pop3::GetMail& s) { GetMail1MessageTooLarge(s); };
    hooks.Warn = [this](const std::string& problem, const std::string& subject, const std::string& from,
                        const std::string& to, const std::string& size) {
        FLastError = problem;  // what a mailbox passed over for the same server shows
        WriteWarning(problem, CurrentMailboxName(), subject, from, to, size);
    };
    hooks.PlainPassword = [this](const std::string& protocol, const std::string& server) {
        WarnPlainPassword(protocol, server);
    };
    hooks.FolderSubject = [this](const std::string& subject) { FFolderSubject = subject; };
    // A stop clears FDelivering while FCycleRunning stays true until the cycle has unwound.
    // Between cycles both are false, which does not count as stopped.
    hooks.Stopped = [this] { return FCycleRunning && !FDelivering; };
    hooks.Passwords = &FPasswords;
    hooks.ServerFailed = [this](const std::string& text) { FLastError = text; };
    ShowMailboxes();
}

void TQuorForm::mitCopyrightClick()
{
    if (ShowSetupDialog) {
        ShowSetupDialog(true);
        // The dialog is modal, so this runs after it has closed, when the settings behind the
        // menus and the timer may have changed.
        UpdateMenus();
        StartTimer();
    } else {
        mitSetupClick();
    }
}

void TQuorForm::FormCreate()
{
    const std::string title = support::VersionInfoString("ProductName");
    QCoreApplication::setApplicationName(QString::fromStdString(title));
    QCoreApplication::setApplicationVersion(QString::fromStdString(support::FileVersionText(0)));
    // Must come before SetTrayState, which builds the tray hint from it. FTrayState starts as
    // tsDisabled, so that call is a real change and fills in the texts.
    FCaption = title + " v" + support::FileVersionText(1);
    SetTrayState(TTrayIconState::tsEnabled);
    FDelivering = false;
}

void TQuorForm::Launch()
{
    // Messages left pending from before go out first; otherwise the first cycle begins with a
    // download.
    FNextPhase = (FSetup && FSetup->HasPending()) ? phSend : phDownload;
    if (FSetup && !FSetup->SettingsValid(false))
        mitSetupClick();
    if (FClosed)
        return;  // ended while the dialog was open
    UpdateMenus();
    StartTimer();
    AddToLog(QCoreApplication::applicationName().toStdString() + " launched\r\n");
}

void TQuorForm::FormActivate()
{
    if (!FOptions.deliverOnce || FActivated)
        return;
    // Set before Deliver, so an activation that arrives while it runs returns above.
    FActivated = true;  // one delivery per run, however often the window activates
    FSettingsFailed = !FSetup || !FSetup->CanDeliver();
    Deliver();
    // The second cycle runs only if something is still pending after the first.
    if (FSetup && FSetup->HasPending())
        Deliver();
    mitCloseClick();
}

int TQuorForm::DeliverOnceExitCode() const
{
    // A settings failure hides the other results. FRunFailures is a set of bits gathered by
    // LogError, so the same kind of failure occurring twice counts once.
    return FSettingsFailed ? kExitSettings : FRunFailures;
}

void TQuorForm::mitCloseClick()
{
    if (FClosed || !FormClose())
        return;
    // Set before the view and the signal are told, so a close request coming back from either
    // returns at the first test and the closing line is not logged twice.
    FClosed = true;
    if (FView)
        FView->FormClosed();
    emit closed();
}

bool TQuorForm::FormClose()
{
    if (FDelivering) {
        mitStopClick();
        // mitStopClick may leave the cycle running; the close is then refused, and the log stays
        // open for it.
        if (FDelivering)
            return false;
    }
    AddToLog(QCoreApplication::applicationName().toStdString() + " deactivated...\r\n");
    Log.CloseErrorLog();
    return true;
}

void TQuorForm::EndOnRequest()
{
    CloseDialogs();
    StopAndClose();
}

void TQuorForm::CloseDialogs()
{
    if (FView)
        FView->CloseDialogs();
}

int TQuorForm::Ask(const std::string& text, int flags)
{
    return FView ? FView->Ask(text, flags) : support::AnswerUnseen(text, flags);
}

void TQuorForm::SetTrayState(TTrayIconState state)
{
    if (state == FTrayState)
        return;
    // Stored before the handler runs, so a view asking for TrayState() in its callback gets the
    // new state.
    FTrayState = state;
    TrayIconStateChanging(state);
}

void TQuorForm::TrayIconStateChanging(TTrayIconState newState)
{
    std::string text = "Idle";
    // The text follows FNextPhase, which must therefore be set before the state changes. With the
    // caption "Fervane v1.0" and phDownload, the hint becomes "Fervane v1.0 - Downloading
    // messages..." and the status "Status : Downloading messages...".
    if (newState == TTrayIconState::tsAnimated)
        text = FNextPhase == phSend ? "Sending messages..." : "Downloading messages...";
    FTrayHint = FCaption + " - " + text;
    FStatusText = "Status : " + text;
    if (FView)
        FView->TrayStateChanged();
}

void TQuorForm::UpdateMenus()
{
    if (FView)
        FView->MenusChanged();
}

std::string TQuorForm::CurrentMailboxName() const
{
    // The index may lie outside the list, and the name is then empty: with 3 mailboxes, 0 to 2
    // give a name, while -1 and 3 do not.
    if (!FSetup || FBoxIndex < 0 || FBoxIndex >= FSetup->Boxes.Count())
        return {};
    return FSetup->Boxes.Items(FBoxIndex)->DisplayName();
}

}  // namespace fervane::app
