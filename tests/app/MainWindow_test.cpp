// The main window's own behaviour: caption, menus and their keys, tray icon
// states and texts, hiding to the notification area and coming back from it.
#include "app/MainWindow.h"
#include "app/QuorForm.h"
#include "app/TrayIcon.h"

#include "support/ui/MsgBox.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

namespace fervane::app {
namespace {

TEST(MainWindow, CaptionAndStartingState)
{
    // The window refers to the form, so the form is declared first: locals are destroyed in
    // reverse order, and the window is gone before the form it shows. The other tests keep this
    // order too.
    TQuorForm form(TQuorForm::Options{});
    TMainWindow window(form);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Fervane v1.0"));
    EXPECT_EQ(form.TrayState(), TTrayIconState::tsEnabled);
    EXPECT_EQ(form.StatusText(), "Status : Idle");
    EXPECT_EQ(form.TrayHint(), "Fervane v1.0 - Idle");
    EXPECT_FALSE(form.FDelivering);
}

// Headless, nothing is shown: the form needs no window, and keeps the
// caption, the states and their texts without one.
TEST(MainWindow, HeadlessFormKeepsStatesWithoutAWindow)
{
    TQuorForm form(TQuorForm::Options{false, true});
    // Both pointers are null in this mode, so code that reaches the window or the mailbox table
    // through the form has to expect null.
    EXPECT_EQ(form.View(), nullptr);
    EXPECT_EQ(form.MailboxStatus(), nullptr);
    EXPECT_EQ(form.Caption(), "Fervane v1.0");
    EXPECT_EQ(form.StatusText(), "Status : Idle");
    EXPECT_EQ(form.TrayHint(), "Fervane v1.0 - Idle");
    // There is no menu to update here; the call only has to return without touching a window.
    form.UpdateMenus();
    // The phase has to be set before the state: the change to tsAnimated picks the text from
    // FNextPhase, here phDownload. The tray hint is the caption, a dash and the same text without
    // "Status : ".
    form.FNextPhase = phDownload;
    form.SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_EQ(form.StatusText(), "Status : Downloading messages...");
    EXPECT_EQ(form.TrayHint(), "Fervane v1.0 - Downloading messages...");
    form.SetTrayState(TTrayIconState::tsEnabled);
    EXPECT_EQ(form.StatusText(), "Status : Idle");
}

// The window shows the form: its log, status bar, tray icon with the form's
// hint, and goes when the form closes.
TEST(MainWindow, ShowsTheFormAndGoesWithIt)
{
    TQuorForm form(TQuorForm::Options{});
    TMainWindow window(form);
    EXPECT_EQ(form.View(), &window);
    EXPECT_NE(window.memLog(), nullptr);
    EXPECT_NE(window.TrayIcon()->Icon(), nullptr);
    ASSERT_NE(window.findChild<QStatusBar*>(), nullptr);
    EXPECT_EQ(window.TrayIcon()->Hint(), QStringLiteral("Fervane v1.0 - Idle"));
    form.AddToLog("a line");
    // Only the end is compared, since the log puts something of its own before the " - ".
    EXPECT_TRUE(window.memLog()->toPlainText().endsWith(QStringLiteral(" - a line")))
        << window.memLog()->toPlainText().toStdString();
    // The window is not told directly: the state is set on the form, and the tray icon's hint and
    // the status bar's label have to follow.
    form.FNextPhase = phSend;
    form.SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_EQ(window.TrayIcon()->Hint(), QStringLiteral("Fervane v1.0 - Sending messages..."));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("stbStatus"))->text().contains(u"Sending"));
    form.SetTrayState(TTrayIconState::tsEnabled);
    // Shown first, so that the check for a hidden window below proves that closing the form did
    // it.
    window.show();
    form.mitCloseClick();
    EXPECT_TRUE(form.Closed());
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, MenuItemsCaptionsAndShortcuts)
{
    TQuorForm form(TQuorForm::Options{});
    TMainWindow window(form);
    // The name is the key that Action() looks an item up by. Items whose name starts with "pmit"
    // belong to the tray's menu, the others to the menu bar.
    struct Row {
        const char* name;
        const char* caption;
        const char* shortcut;
    };
    const Row rows[] = {
        {"mitFile", "&File", ""},
        {"mitQuit", "&Quit", "Ctrl+Q"},
        {"mitActions", "&Actions", ""},
        {"mitDeliver", "&Deliver Now!", "Ctrl+D"},
        {"mitStop", "S&top", "Ctrl+T"},
        {"mitClear", "C&lear", ""},
        {"mitClFile", "Clear Error LOG &File", ""},
        {"mitClWindow", "Clear LOG &Window", ""},
        {"mitSetup", "&Setup ...", "Ctrl+S"},
        {"mitClose", "&Close", ""},
        {"mitHelp", "&Help", ""},
        {"mitCopyright", "&About Fervane", ""},
        {"pmitShowMain", "&Main Window", ""},
        {"pmitDeliver", "&Deliver Now!", "Ctrl+D"},
        {"pmitStop", "S&top", "Ctrl+T"},
        {"pmitClear", "C&lear", ""},
        {"pmitClFile", "Clear Error LOG &File", ""},
        {"pmitClWindow", "Clear LOG &Window", ""},
        {"pmitSetup", "&Setup ...", "Ctrl+S"},
        {"pmitClose", "&Close", ""},
    };
    for (const Row& row : rows) {
        QAction* action = window.Action(row.name);
        // An unknown name gives null, so the test stops here, naming the item, before the pointer
        // is used.
        ASSERT_NE(action, nullptr) << row.name;
        EXPECT_EQ(action->text(), QString::fromUtf8(row.caption)) << row.name;
        // Without arguments toString() gives Qt's portable form, so "Ctrl+Q" does not depend on
        // the language or the platform. An item without a shortcut gives an empty string.
        EXPECT_EQ(action->shortcut().toString(), QString::fromLatin1(row.shortcut)) << row.name;
    }
    QStringList titles;
    for (QAction* top : window.menuBar()->actions())
        titles << top->text();
    // Compares the whole list, so the order of the top menus counts and an extra one fails.
    EXPECT_EQ(titles, (QStringList{"&File", "&Actions", "&Help"}));
    // The tray's main item is marked in two ways, as the menu's default action and by a bold font
    // of its own; each is checked because neither check covers the other.
    EXPECT_EQ(window.PopupMenu1()->defaultAction(), window.Action("pmitShowMain"));
    EXPECT_TRUE(window.Action("pmitShowMain")->font().bold());
}

// The access key of a caption: the character after a single '&'.
QChar Accelerator(const QString& text)
{
    // Stops one short of the end, so text[i + 1] exists; an '&' at the very end gives no key.
    // "S&top" gives 't'.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        // Lower case, because access keys ignore case: "&Stop" and "Re&set" would both claim 's'.
        if (text[i + 1] != u'&')
            return text[i + 1].toLower();
        // Steps over the second '&' so that it is not taken for the start of a key: in "&&&x" the
        // first two are skipped and the third gives 'x'.
        ++i;  // "&&" is a literal ampersand
    }
    return {};
}

// Every item of one menu level has an access key of its own; the walk goes
// down every submenu. Returns the items seen, for the twin check.
void CheckLevel(const QList<QAction*>& actions, const QString& level, QList<QAction*>& seen)
{
    // New for each call, so a key may come again in a submenu but not beside an item of the same
    // level.
    QMap<QChar, QString> keys;
    for (QAction* action : actions) {
        if (action->isSeparator())
            continue;
        // An item that opens a submenu is counted as well, before the items below it.
        seen << action;
        // Qt menus show what follows a tab as the shortcut's text, so a tab in a caption would
        // stand in for the action's real shortcut.
        EXPECT_FALSE(action->text().contains(u'\t')) << action->objectName().toStdString();
        const QChar key = Accelerator(action->text());
        EXPECT_FALSE(key.isNull()) << level.toStdString() << ": no access key in " << action->text().toStdString();
        // Looked up before the insert below, while the map still holds the earlier caption for the
        // message. These are EXPECTs, so one clash does not end the walk.
        EXPECT_FALSE(keys.contains(key)) << level.toStdString() << ": '" << QString(key).toStdString()
                                         << "' in " << keys.value(key).toStdString() << " and "
                                         << action->text().toStdString();
        keys.insert(key, action->text());
        if (QMenu* sub = action->menu())
            CheckLevel(sub->actions(), level + u'/' + action->text(), seen);
    }
}

TEST(MainWindow, AccessKeysUniquePerLevelAndTrayItemsMatchTheirMainMenuTwins)
{
    TQuorForm form(TQuorForm::Options{});
    TMainWindow window(form);
    QList<QAction*> mainItems;
    QList<QAction*> trayItems;
    CheckLevel(window.menuBar()->actions(), QStringLiteral("menu bar"), mainItems);
    CheckLevel(window.PopupMenu1()->actions(), QStringLiteral("tray"), trayItems);
    // Twelve and eight are the numbers of "mit" and "pmit" rows in the caption test above; an item
    // added to a menu needs a row there and a new number here.
    EXPECT_EQ(mainItems.size(), 12);
    EXPECT_EQ(trayItems.size(), 8);
    int twins = 0;
    for (QAction* tray : trayItems) {
        const QString name = tray->objectName();
        ASSERT_TRUE(name.startsWith(QStringLiteral("pmit"))) << name.toStdString();
        // Dropping the first letter gives the twin's name: "pmitDeliver" becomes "mitDeliver".
        // "pmitShowMain" becomes "mitShowMain", which does not exist, so Action() gives null.
        QAction* main = window.Action(name.mid(1).toLatin1().constData());
        if (!main)
            continue;  // Main Window is the tray's own
        ++twins;
        EXPECT_EQ(tray->shortcut(), main->shortcut()) << name.toStdString();
        EXPECT_EQ(tray->text(), main->text()) << name.toStdString();
    }
    // Eight tray items less Main Window. Without this count a twin with a changed name would be
    // skipped by the continue above and its texts never compared.
    EXPECT_EQ(twins, 7);
}

// A key acts once, through the main window's item; the tray's twin with the
// same shortcut neither acts nor makes the key ambiguous, also while the tray
// menu is open.
TEST(MainWindow, ShortcutsActThroughTheMainWindowOnly)
{
    TQuorForm form(TQuorForm::Options{});
    TMainWindow window(form);
    window.show();
    // Qt matches a window's shortcuts only while that window is active, so the keys below must
    // wait until it is.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QMap<QString, int> fired;
    // Listens to triggered on both twins, so the counts tell which action the key went through.
    // The name is captured by value, as the loop variable changes.
    for (const char* name : {"mitDeliver", "pmitDeliver", "mitQuit", "pmitClose", "mitClose"})
        QObject::connect(window.Action(name), &QAction::triggered, [&fired, name] { ++fired[name]; });
    bool closed = false;
    QObject::connect(&form, &TQuorForm::closed, [&] { closed = true; });

    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(fired.value("mitDeliver"), 1);
    EXPECT_EQ(fired.value("pmitDeliver"), 0);

    // An open popup menu receives the keys itself, so this is the case where the tray's own item
    // could answer to Ctrl+D.
    window.PopupMenu1()->popup(window.geometry().center());
    QTest::keyClick(window.PopupMenu1(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(fired.value("pmitDeliver"), 0);
    // Has to be closed before the next key, or the popup would still hold the keyboard when Ctrl+Q
    // is sent to the window.
    window.PopupMenu1()->hide();

    // File/Quit ends the program as Close does.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(fired.value("mitQuit"), 1);
    // Comes from the form, not the window: the menu item has to reach the form's close, and the
    // window then goes with it.
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, AboutOpensTheSetupDialogOnItsAboutPage)
{
    TQuorForm form(TQuorForm::Options{});
    TMainWindow window(form);
    std::vector<bool> opened;
    // Stands in for the real dialog, so nothing opens and waits for a user. It records the
    // argument of each call.
    form.ShowSetupDialog = [&](bool about) { opened.push_back(about); };
    window.Action("mitCopyright")->trigger();
    // Checks both the argument and that there was one call. The braces matter: they make a list
    // holding true, while parentheses would make a size of one with false in it.
    EXPECT_EQ(opened, std::vector<bool>{true});
}

// A click on the icon (Trigger, as a bus panel sends it) or a double-click
// brings a hidden window back.
TEST(MainWindow, ClickingTheTrayIconShowsTheWindow)
{
    TQuorForm form(TQuorForm::Options{});
    TMainWindow window(form);
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        // Hidden again in each round, so each kind of click has to show the window by itself.
        window.hide();
        emit window.TrayIcon()->Icon()->activated(reason);
        EXPECT_TRUE(window.isVisible()) << reason;
    }
    window.hide();
    // Context is the request for the icon's menu, which must leave a hidden window hidden.
    emit window.TrayIcon()->Icon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, StateChangingRunsOnlyOnRealChanges)
{
    TQuorForm form(TQuorForm::Options{});
    TMainWindow window(form);
    int calls = 0;
    window.TrayIcon()->OnStateChanging = [&](TTrayIconState) { ++calls; };
    // The form starts in tsEnabled, so this is no change and the handler must not run.
    form.SetTrayState(TTrayIconState::tsEnabled);  // the state it has
    EXPECT_EQ(calls, 0);
    form.FNextPhase = phSend;
    form.SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(form.StatusText(), "Status : Sending messages...");
    EXPECT_EQ(window.TrayIcon()->Frame(), 1);
    // A phase change inside the cycle does not touch the texts.
    form.FNextPhase = phDownload;
    // The icon is animated already, so this call changes nothing: the count stays 1 and the text
    // stays that of phSend, although FNextPhase is now phDownload.
    form.SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(form.StatusText(), "Status : Sending messages...");
    form.SetTrayState(TTrayIconState::tsEnabled);
    EXPECT_EQ(form.StatusText(), "Status : Idle");
    // Back to the resting picture; the animation had moved it to frame 1.
    EXPECT_EQ(window.TrayIcon()->Frame(), 0);
}

TEST(MainWindow, HidingToTheTrayClosesOpenDialogsWithoutOk)
{
    TQuorForm form(TQuorForm::Options{});
    TMainWindow window(form);
    window.show();
    // Has no parent, so hiding the window does not take it along as a child: HideToTray has to
    // find open dialogs by other means.
    QDialog dialog;
    bool accepted = false;
    QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = true; });
    dialog.show();
    window.HideToTray();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Going to the tray must count as Cancel; an accepted signal here would let a dialog apply
    // settings the user never confirmed.
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(window.isVisible());
    window.pmitShowMainClick();
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace fervane::app
