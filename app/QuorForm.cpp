#include "app/QuorForm.h"

#include "app/CommandLine.h"
#include "app/LogHighlighter.h"
#include "app/MailboxStatus.h"
#include "app/StatusView.h"

#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "smtp/SendMail.h"
#include "support/Version.h"
#include "support/ui/IconArt.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>

namespace fervane::app {

TQuorForm::TQuorForm(const Options& options, QWidget* parent)
    : QMainWindow(parent), FOptions(options)
{
    setObjectName(QStringLiteral("QuorForm"));
    // Headless, nobody sees the window: the log lines go to standard output
    // only, and neither the view, the status bar, the menus nor the tray icon
    // is made (they would cost start-up memory and draw for no one).
    if (FOptions.headless) {
        Log.SetEcho(stdout);
    } else {
        FLogView = new QPlainTextEdit(this);
        FLogView->setObjectName(QStringLiteral("memLog"));
        FLogView->setReadOnly(true);
        FLogView->setLineWrapMode(QPlainTextEdit::NoWrap);
        FLogView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        FLogView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        new TLogHighlighter(FLogView->document());
        FollowLogLines(Log.memLog(), FLogView);
        // The mailboxes at a glance above the log.
        FStatus = new TMailboxStatus(this);
        FStatusView = new TStatusView(*FStatus);
        auto* split = new QSplitter(Qt::Vertical, this);
        split->setObjectName(QStringLiteral("splStatus"));
        split->setChildrenCollapsible(false);
        split->addWidget(FStatusView);
        split->addWidget(FLogView);
        split->setStretchFactor(0, 0);
        split->setStretchFactor(1, 1);
        setCentralWidget(split);

        FStatusPanel = new QLabel(this);
        FStatusPanel->setObjectName(QStringLiteral("stbStatus"));
        statusBar()->addWidget(FStatusPanel, 1);
    }

    // Problems of a cycle reach the desktop through the tray icon.
    NotifyUser = [this](const std::string& title, const std::string& text) {
        TrayIcon->Notify(QString::fromStdString(title), QString::fromStdString(text));
    };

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
        if (!FSmtpReportsQuiet)
            SendMail1MailInfo(s, i, a);
    };
    SendMail1->OnMailError = [this](smtp::SendMail& s, smtp::SendMailError e, const std::string& a) {
        if (!FSmtpReportsQuiet)
            SendMail1MailError(s, e, a);
    };

    TActivityLog::Hooks hooks;
    hooks.mailboxName = [this] { return CurrentMailboxName(); };
    hooks.subject = [this] { return SendMail1->Subject; };
    hooks.logErrorsChecked = [this] { return FSetup && FSetup->Settings.LogErrorsToFile; };
    hooks.uncheckLogErrors = [this] {
        if (FSetup)
            FSetup->Settings.LogErrorsToFile = false;
    };
    Log.SetHooks(std::move(hooks));

    TrayIcon = new TTrayIcon(this, FOptions.headless);
    TrayIcon->OnStateChanging = [this](TTrayIconState state) { TrayIconStateChanging(state); };
    TrayIcon->OnActivated = [this] { pmitShowMainClick(); };
    TrayIcon->OnTrayGone = [this] { TrayGone(); };
    if (!FOptions.headless) {
        setWindowIcon(support::ApplicationIcon());
        BuildMenus();
    }
    resize(720, 480);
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
        hooks = {};
        return;
    }
    hooks.Setup = setup;
    hooks.AddToLog = [this](const std::string& text) { AddToLog(text); };
    hooks.LogError = [this](const std::string& text, bool withSubject) { LogError(text, withSubject); };
    hooks.MessagesStored = [this](int count) { FPhaseStored += count; };
    hooks.ApplicationTitle = [] { return QApplication::applicationName().toStdString(); };
    hooks.ProgramVersion = [] { return support::FileVersionText(0); };
    hooks.MainCaption = [this] { return windowTitle().toStdString(); };
    hooks.QuietSmtpReports = [this](bool quiet) { FSmtpReportsQuiet = quiet; };
    hooks.Download.MessageTooLarge = [this](pop3::GetMail& s) { GetMail1MessageTooLarge(s); };
    hooks.Stopped = [this] { return FCycleRunning && !FDelivering; };
    ShowMailboxes();
}

void TQuorForm::BuildMenus()
{
    auto item = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                       void (TQuorForm::*handler)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    auto submenu = [](QMenu* parent, const char* name, const QString& caption) {
        QMenu* menu = parent->addMenu(caption);
        menu->menuAction()->setObjectName(QString::fromLatin1(name));
        return menu;
    };
    auto topMenu = [this](const char* name, const QString& caption) {
        QMenu* menu = menuBar()->addMenu(caption);
        menu->menuAction()->setObjectName(QString::fromLatin1(name));
        return menu;
    };
    const QKeySequence deliverKey(QStringLiteral("Ctrl+D"));
    const QKeySequence stopKey(QStringLiteral("Ctrl+T"));
    const QKeySequence setupKey(QStringLiteral("Ctrl+S"));

    QMenu* file = topMenu("mitFile", QStringLiteral("&File"));
    // The desktop's Quit key; Ctrl+Q where the platform names none.
    const QKeySequence quitKey =
        QKeySequence::keyBindings(QKeySequence::Quit).value(0, QKeySequence(QStringLiteral("Ctrl+Q")));
    QAction* quit = item(file, "mitQuit", QStringLiteral("&Quit"), quitKey, &TQuorForm::mitCloseClick);
    quit->setMenuRole(QAction::QuitRole);

    FActionsMenu = topMenu("mitActions", QStringLiteral("&Actions"));
    item(FActionsMenu, "mitDeliver", QStringLiteral("&Deliver Now!"), deliverKey, &TQuorForm::mitDeliverClick);
    item(FActionsMenu, "mitStop", QStringLiteral("S&top"), stopKey, &TQuorForm::mitStopClick);
    FActionsMenu->addSeparator();
    QMenu* clear = submenu(FActionsMenu, "mitClear", QStringLiteral("C&lear"));
    item(clear, "mitClFile", QStringLiteral("Clear Error LOG &File"), {}, &TQuorForm::mitClFileClick);
    item(clear, "mitClWindow", QStringLiteral("Clear LOG &Window"), {}, &TQuorForm::mitClWindowClick);
    item(FActionsMenu, "mitSetup", QStringLiteral("&Setup ..."), setupKey, &TQuorForm::mitSetupClick);
    FActionsMenu->addSeparator();
    item(FActionsMenu, "mitClose", QStringLiteral("&Close"), {}, &TQuorForm::mitCloseClick);

    QMenu* help = topMenu("mitHelp", QStringLiteral("&Help"));
    const QString product = QString::fromStdString(support::VersionInfoString("ProductName"));
    QAction* about = item(help, "mitCopyright", QStringLiteral("&About %1").arg(product), {},
                          &TQuorForm::mitCopyrightClick);
    about->setMenuRole(QAction::AboutRole);

    // The tray menu shows the same shortcuts as the main menu (a panel that
    // draws the menu itself gets them as the items' shortcut property), but
    // its items do not act on keys: keys act through the main window only.
    FPopupMenu = new QMenu(this);
    FPopupMenu->setObjectName(QStringLiteral("PopupMenu1"));
    auto trayItem = [&](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                        void (TQuorForm::*handler)()) {
        QAction* action = item(menu, name, caption, key, handler);
        action->setShortcutContext(Qt::WidgetShortcut);
        return action;
    };
    QAction* showMain = trayItem(FPopupMenu, "pmitShowMain", QStringLiteral("&Main Window"), {},
                                 &TQuorForm::pmitShowMainClick);
    QFont bold = showMain->font();
    bold.setBold(true);
    showMain->setFont(bold);
    FPopupMenu->setDefaultAction(showMain);
    FPopupMenu->addSeparator();
    trayItem(FPopupMenu, "pmitDeliver", QStringLiteral("&Deliver Now!"), deliverKey, &TQuorForm::mitDeliverClick);
    trayItem(FPopupMenu, "pmitStop", QStringLiteral("S&top"), stopKey, &TQuorForm::mitStopClick);
    FPopupMenu->addSeparator();
    QMenu* clearTray = submenu(FPopupMenu, "pmitClear", QStringLiteral("C&lear"));
    trayItem(clearTray, "pmitClFile", QStringLiteral("Clear Error LOG &File"), {}, &TQuorForm::mitClFileClick);
    trayItem(clearTray, "pmitClWindow", QStringLiteral("Clear LOG &Window"), {}, &TQuorForm::mitClWindowClick);
    trayItem(FPopupMenu, "pmitSetup", QStringLiteral("&Setup ..."), setupKey, &TQuorForm::mitSetupClick);
    FPopupMenu->addSeparator();
    trayItem(FPopupMenu, "pmitClose", QStringLiteral("&Close"), {}, &TQuorForm::mitCloseClick);
    TrayIcon->SetPopupMenu(FPopupMenu);
}

void TQuorForm::pmitShowMainClick()
{
    showNormal();
    raise();
    activateWindow();
}

void TQuorForm::TrayGone()
{
    // Hidden in a notification area that is no more, the window would be out
    // of reach: it comes back.
    if (!FClosed && isHidden())
        pmitShowMainClick();
}

void TQuorForm::mitCopyrightClick()
{
    if (ShowSetupDialog) {
        ShowSetupDialog(true);
        UpdateMenus();
        StartTimer();
    } else {
        mitSetupClick();
    }
}

QAction* TQuorForm::Action(const char* name) const
{
    return findChild<QAction*>(QString::fromLatin1(name));
}

void TQuorForm::FormCreate()
{
    const std::string title = support::VersionInfoString("ProductName");
    QApplication::setApplicationName(QString::fromStdString(title));
    QApplication::setApplicationVersion(QString::fromStdString(support::FileVersionText(0)));
    setWindowTitle(QString::fromStdString(title + " v" + support::FileVersionText(1)));
    SetTrayState(TTrayIconState::tsEnabled);
    FDelivering = false;
}

void TQuorForm::Launch()
{
    FNextPhase = (FSetup && FSetup->HasPending()) ? phSend : phDownload;
    if (FSetup && !FSetup->SettingsValid(false))
        mitSetupClick();
    if (FClosed)
        return;  // ended while the dialog was open
    UpdateMenus();
    StartTimer();
    AddToLog(QApplication::applicationName().toStdString() + " launched\r\n");
}

void TQuorForm::FormActivate()
{
    if (!FOptions.deliverOnce || FActivated)
        return;
    FActivated = true;  // one delivery per run, however often the window activates
    FSettingsFailed = !FSetup || !FSetup->CanDeliver();
    Deliver();
    if (FSetup && FSetup->HasPending())
        Deliver();
    mitCloseClick();
}

int TQuorForm::DeliverOnceExitCode() const
{
    return FSettingsFailed ? kExitSettings : FRunFailures;
}

void TQuorForm::mitCloseClick()
{
    close();
}

bool TQuorForm::FormClose()
{
    if (FDelivering) {
        mitStopClick();
        if (FDelivering)
            return false;
    }
    AddToLog(QApplication::applicationName().toStdString() + " deactivated...\r\n");
    Log.CloseErrorLog();
    return true;
}

void TQuorForm::closeEvent(QCloseEvent* event)
{
    if (FClosed) {
        event->accept();
        return;
    }
    if (!FormClose()) {
        event->ignore();
        return;
    }
    FClosed = true;
    event->accept();
    emit closed();
}

void TQuorForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        QTimer::singleShot(0, this, &TQuorForm::FormActivate);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayIcon->Available())
        QTimer::singleShot(0, this, &TQuorForm::HideToTray);
    QMainWindow::changeEvent(event);
}

void TQuorForm::HideToTray()
{
    // The program goes into the notification area; its other windows close
    // without their OK.
    CloseDialogs();
    hide();
}

void TQuorForm::EndOnRequest()
{
    CloseDialogs();
    StopAndClose();
}

void TQuorForm::CloseDialogs()
{
    // Each dialog runs its own event loop; the loops end innermost first as
    // the calls return, whatever order they are closed in here. A message box
    // closed without a button answers Cancel or No.
    auto visibleDialogs = [] {
        std::vector<QDialog*> dialogs;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                dialogs.push_back(dialog);
        }
        return dialogs;
    };
    for (QDialog* dialog : visibleDialogs()) {
        if (qobject_cast<QMessageBox*>(dialog))
            dialog->reject();
    }
    if (CloseSetupDialog)
        CloseSetupDialog();
    for (QDialog* dialog : visibleDialogs())
        dialog->reject();
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

void TQuorForm::showEvent(QShowEvent* event)
{
    if (!FCentred) {
        FCentred = true;
        if (QScreen* screen = QApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QMainWindow::showEvent(event);
}

void TQuorForm::TrayIconStateChanging(TTrayIconState newState)
{
    std::string text = "Idle";
    if (newState == TTrayIconState::tsAnimated)
        text = FNextPhase == phSend ? "Sending messages..." : "Downloading messages...";
    TrayIcon->SetHint(windowTitle() + QStringLiteral(" - ") + QString::fromStdString(text));
    FStatusText = "Status : " + text;
    if (FStatusPanel)
        FStatusPanel->setText(QString::fromStdString(FStatusText));
}

void TQuorForm::UpdateMenus()
{
    if (!FActionsMenu)
        return;  // headless: no menus
    const bool canDeliver = FSetup && FSetup->CanDeliver();
    const bool logErrors = FSetup && FSetup->Settings.LogErrorsToFile;
    auto enable = [this](const char* main, const char* tray, bool on) {
        Action(main)->setEnabled(on);
        if (tray)
            Action(tray)->setEnabled(on);
    };
    enable("mitDeliver", "pmitDeliver", canDeliver && !FDelivering);
    enable("mitStop", "pmitStop", FDelivering);
    enable("mitSetup", "pmitSetup", !FDelivering);
    enable("mitCopyright", nullptr, !FDelivering);  // About opens the setup dialog too
    enable("mitClWindow", "pmitClWindow", !FDelivering);
    enable("mitClFile", "pmitClFile", logErrors);
    // The default item is shown in bold; only one is the default at a time.
    QAction* wanted = Action(FDelivering ? "mitStop" : "mitDeliver");
    for (QAction* candidate : {Action("mitStop"), Action("mitDeliver")}) {
        QFont font = candidate->font();
        font.setBold(candidate == wanted);
        candidate->setFont(font);
    }
    FActionsMenu->setDefaultAction(wanted);
    FDefaultItem = wanted;
}

std::string TQuorForm::CurrentMailboxName() const
{
    if (!FSetup || FBoxIndex < 0 || FBoxIndex >= FSetup->Boxes.Count())
        return {};
    return FSetup->Boxes.Items(FBoxIndex)->DisplayName();
}

}  // namespace fervane::app
