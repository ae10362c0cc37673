// The main window of a desktop run: the log view, the status rows and bar,
// the menus and the notification-area icon over the delivery form.
#include "app/MainWindow.h"

#include "app/LogHighlighter.h"
#include "app/QuorForm.h"
#include "app/StatusView.h"
#include "app/TrayIcon.h"

#include "mailboxes/SetupForm.h"
#include "support/Version.h"
#include "support/ui/IconArt.h"
#include "support/ui/MsgBox.h"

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
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

namespace fervane::app {

void FollowLogLines(TLogLines& lines, QPlainTextEdit* view)
{
    QObject::connect(&lines, &TLogLines::linesAdded, view, [view](const QString& text) {
        view->appendPlainText(text);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    });
    QObject::connect(&lines, &TLogLines::cleared, view, &QPlainTextEdit::clear);
}


TMainWindow::TMainWindow(TQuorForm& form, QWidget* parent) : QMainWindow(parent), FForm(form)
{
    setObjectName(QStringLiteral("QuorForm"));
    FLogView = new QPlainTextEdit(this);
    FLogView->setObjectName(QStringLiteral("memLog"));
    FLogView->setReadOnly(true);
    FLogView->setLineWrapMode(QPlainTextEdit::NoWrap);
    FLogView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FLogView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    new TLogHighlighter(FLogView->document());
    FollowLogLines(FForm.Log.memLog(), FLogView);
    // The mailboxes at a glance above the log.
    FStatusView = new TStatusView(*FForm.MailboxStatus());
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

    // Problems of a cycle reach the desktop through the tray icon.
    FForm.NotifyUser = [this](const std::string& title, const std::string& text) {
        FTrayIcon->Notify(QString::fromStdString(title), QString::fromStdString(text));
    };
    FTrayIcon = new TTrayIcon(this);
    FTrayIcon->OnActivated = [this] { pmitShowMainClick(); };
    FTrayIcon->OnTrayGone = [this] { TrayGone(); };
    setWindowIcon(support::ApplicationIcon());
    BuildMenus();
    resize(720, 480);
    setWindowTitle(QString::fromStdString(FForm.Caption()));
    FForm.SetView(this);
    TrayStateChanged();
}

TMainWindow::~TMainWindow()
{
    if (FForm.View() == this)
        FForm.SetView(nullptr);
    FForm.NotifyUser = nullptr;
}

QAction* TMainWindow::AddItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                              void (TQuorForm::*handler)())
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    TQuorForm* form = &FForm;
    connect(action, &QAction::triggered, form, [form, handler] { (form->*handler)(); });
    return action;
}

void TMainWindow::AddCycleItems(QMenu* menu, const std::string& prefix)
{
    // The tray's twins show the same shortcuts (a panel that draws the menu
    // itself gets them as the items' shortcut property), but do not act on
    // keys: keys act through the main window only.
    const bool tray = prefix != "mit";
    auto add = [&](QMenu* into, const char* name, const QString& caption, const QKeySequence& key,
                   void (TQuorForm::*handler)()) {
        QAction* action = AddItem(into, (prefix + name).c_str(), caption, key, handler);
        if (tray)
            action->setShortcutContext(Qt::WidgetShortcut);
    };
    add(menu, "Deliver", QStringLiteral("&Deliver Now!"), QKeySequence(QStringLiteral("Ctrl+D")),
        &TQuorForm::mitDeliverClick);
    add(menu, "Stop", QStringLiteral("S&top"), QKeySequence(QStringLiteral("Ctrl+T")), &TQuorForm::mitStopClick);
    menu->addSeparator();
    QMenu* clear = menu->addMenu(QStringLiteral("C&lear"));
    clear->menuAction()->setObjectName(QString::fromStdString(prefix + "Clear"));
    add(clear, "ClFile", QStringLiteral("Clear Error LOG &File"), {}, &TQuorForm::mitClFileClick);
    add(clear, "ClWindow", QStringLiteral("Clear LOG &Window"), {}, &TQuorForm::mitClWindowClick);
    add(menu, "Setup", QStringLiteral("&Setup ..."), QKeySequence(QStringLiteral("Ctrl+S")), &TQuorForm::mitSetupClick);
    menu->addSeparator();
    add(menu, "Close", QStringLiteral("&Close"), {}, &TQuorForm::mitCloseClick);
}

void TMainWindow::BuildMenus()
{
    auto topMenu = [this](const char* name, const QString& caption) {
        QMenu* menu = menuBar()->addMenu(caption);
        menu->menuAction()->setObjectName(QString::fromLatin1(name));
        return menu;
    };
    QMenu* file = topMenu("mitFile", QStringLiteral("&File"));
    // The desktop's Quit key; Ctrl+Q where the platform names none.
    const QKeySequence quitKey =
        QKeySequence::keyBindings(QKeySequence::Quit).value(0, QKeySequence(QStringLiteral("Ctrl+Q")));
    AddItem(file, "mitQuit", QStringLiteral("&Quit"), quitKey, &TQuorForm::mitCloseClick)
        ->setMenuRole(QAction::QuitRole);

    FActionsMenu = topMenu("mitActions", QStringLiteral("&Actions"));
    AddCycleItems(FActionsMenu, "mit");

    QMenu* help = topMenu("mitHelp", QStringLiteral("&Help"));
    const QString product = QString::fromStdString(support::VersionInfoString("ProductName"));
    AddItem(help, "mitCopyright", QStringLiteral("&About %1").arg(product), {}, &TQuorForm::mitCopyrightClick)
        ->setMenuRole(QAction::AboutRole);

    FPopupMenu = new QMenu(this);
    FPopupMenu->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* showMain = FPopupMenu->addAction(QStringLiteral("&Main Window"));
    showMain->setObjectName(QStringLiteral("pmitShowMain"));
    showMain->setShortcutContext(Qt::WidgetShortcut);
    connect(showMain, &QAction::triggered, this, &TMainWindow::pmitShowMainClick);
    QFont bold = showMain->font();
    bold.setBold(true);
    showMain->setFont(bold);
    FPopupMenu->setDefaultAction(showMain);
    FPopupMenu->addSeparator();
    AddCycleItems(FPopupMenu, "pmit");
    FTrayIcon->SetPopupMenu(FPopupMenu);
}

void TMainWindow::pmitShowMainClick()
{
    showNormal();
    raise();
    activateWindow();
}

void TMainWindow::TrayGone()
{
    // Hidden in a notification area that is no more, the window would be out
    // of reach: it comes back.
    if (!FForm.Closed() && isHidden())
        pmitShowMainClick();
}

QAction* TMainWindow::Action(const char* name) const
{
    return findChild<QAction*>(QString::fromLatin1(name));
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
    // The form decides: a running cycle may be kept on.
    if (!FForm.Closed())
        FForm.mitCloseClick();
    event->setAccepted(FForm.Closed());
}

void TMainWindow::FormClosed()
{
    hide();
}

int TMainWindow::Ask(const std::string& text, int flags)
{
    return support::ShowMsgBox(text, flags, this);
}

void TMainWindow::TrayStateChanged()
{
    FTrayIcon->SetState(FForm.TrayState());
    FTrayIcon->SetHint(QString::fromStdString(FForm.TrayHint()));
    if (FStatusPanel)
        FStatusPanel->setText(QString::fromStdString(FForm.StatusText()));
}

void TMainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        QTimer::singleShot(0, &FForm, &TQuorForm::FormActivate);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && FTrayIcon->Available())
        QTimer::singleShot(0, this, &TMainWindow::HideToTray);
    QMainWindow::changeEvent(event);
}

void TMainWindow::HideToTray()
{
    // The program goes into the notification area; its other windows close
    // without their OK.
    CloseDialogs();
    hide();
}

void TMainWindow::CloseDialogs()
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
    if (FForm.CloseSetupDialog)
        FForm.CloseSetupDialog();
    for (QDialog* dialog : visibleDialogs())
        dialog->reject();
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

void TMainWindow::showEvent(QShowEvent* event)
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

void TMainWindow::MenusChanged()
{
    if (!FActionsMenu)
        return;  // headless: no menus
    mailboxes::TSetupForm* setup = FForm.SetupForm();
    const bool canDeliver = setup && setup->CanDeliver();
    const bool logErrors = setup && setup->Settings.LogErrorsToFile;
    const bool delivering = FForm.FDelivering;
    auto enable = [this](const char* main, const char* tray, bool on) {
        Action(main)->setEnabled(on);
        if (tray)
            Action(tray)->setEnabled(on);
    };
    enable("mitDeliver", "pmitDeliver", canDeliver && !delivering);
    enable("mitStop", "pmitStop", delivering);
    enable("mitSetup", "pmitSetup", !delivering);
    enable("mitCopyright", nullptr, !delivering);  // About opens the setup dialog too
    enable("mitClWindow", "pmitClWindow", !delivering);
    enable("mitClFile", "pmitClFile", logErrors);
    // The default item is shown in bold; only one is the default at a time.
    QAction* wanted = Action(delivering ? "mitStop" : "mitDeliver");
    for (QAction* candidate : {Action("mitStop"), Action("mitDeliver")}) {
        QFont font = candidate->font();
        font.setBold(candidate == wanted);
        candidate->setFont(font);
    }
    FActionsMenu->setDefaultAction(wanted);
    FDefaultItem = wanted;
}

}  // namespace fervane::app
