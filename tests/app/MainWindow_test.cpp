// The main window's own behaviour: caption, menus and their keys, tray icon
// states and texts, hiding to the notification area and coming back from it.
#include "app/QuorForm.h"

#include "support/ui/MsgBox.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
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
    TQuorForm form(TQuorForm::Options{});
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Fervane v1.0"));
    EXPECT_EQ(form.TrayState(), TTrayIconState::tsEnabled);
    EXPECT_EQ(form.StatusText(), "Status : Idle");
    EXPECT_EQ(form.TrayHint(), "Fervane v1.0 - Idle");
    EXPECT_FALSE(form.FDelivering);
}

// Headless, nothing is shown: the window has no log view, status bar, menu or
// tray icon, yet keeps the caption, the states and their texts.
TEST(MainWindow, HeadlessMakesNoWindowParts)
{
    TQuorForm shown(TQuorForm::Options{});
    EXPECT_NE(shown.memLog(), nullptr);
    EXPECT_NE(shown.TrayIcon->Icon(), nullptr);
    EXPECT_NE(shown.findChild<QStatusBar*>(), nullptr);

    TQuorForm form(TQuorForm::Options{false, true});
    EXPECT_EQ(form.memLog(), nullptr);
    EXPECT_EQ(form.TrayIcon->Icon(), nullptr);
    EXPECT_FALSE(form.TrayIcon->Available());
    EXPECT_EQ(form.PopupMenu1(), nullptr);
    EXPECT_EQ(form.Action("mitDeliver"), nullptr);
    EXPECT_TRUE(form.findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(form.findChild<QSystemTrayIcon*>(), nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Fervane v1.0"));
    EXPECT_EQ(form.StatusText(), "Status : Idle");
    EXPECT_EQ(form.TrayHint(), "Fervane v1.0 - Idle");
    form.UpdateMenus();
    form.FNextPhase = phDownload;
    form.SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_EQ(form.StatusText(), "Status : Downloading messages...");
    EXPECT_EQ(form.TrayHint(), "Fervane v1.0 - Downloading messages...");
    form.SetTrayState(TTrayIconState::tsEnabled);
    EXPECT_EQ(form.StatusText(), "Status : Idle");
}

TEST(MainWindow, MenuItemsCaptionsAndShortcuts)
{
    TQuorForm form(TQuorForm::Options{});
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
        QAction* action = form.Action(row.name);
        ASSERT_NE(action, nullptr) << row.name;
        EXPECT_EQ(action->text(), QString::fromUtf8(row.caption)) << row.name;
        EXPECT_EQ(action->shortcut().toString(), QString::fromLatin1(row.shortcut)) << row.name;
    }
    QStringList titles;
    for (QAction* top : form.menuBar()->actions())
        titles << top->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Actions", "&Help"}));
    EXPECT_EQ(form.PopupMenu1()->defaultAction(), form.Action("pmitShowMain"));
    EXPECT_TRUE(form.Action("pmitShowMain")->font().bold());
}

// The access key of a caption: the character after a single '&'.
QChar Accelerator(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return text[i + 1].toLower();
        ++i;  // "&&" is a literal ampersand
    }
    return {};
}

// Every item of one menu level has an access key of its own; the walk goes
// down every submenu. Returns the items seen, for the twin check.
void CheckLevel(const QList<QAction*>& actions, const QString& level, QList<QAction*>& seen)
{
    QMap<QChar, QString> keys;
    for (QAction* action : actions) {
        if (action->isSeparator())
            continue;
        seen << action;
        EXPECT_FALSE(action->text().contains(u'\t')) << action->objectName().toStdString();
        const QChar key = Accelerator(action->text());
        EXPECT_FALSE(key.isNull()) << level.toStdString() << ": no access key in " << action->text().toStdString();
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
    QList<QAction*> mainItems;
    QList<QAction*> trayItems;
    CheckLevel(form.menuBar()->actions(), QStringLiteral("menu bar"), mainItems);
    CheckLevel(form.PopupMenu1()->actions(), QStringLiteral("tray"), trayItems);
    EXPECT_EQ(mainItems.size(), 12);
    EXPECT_EQ(trayItems.size(), 8);
    int twins = 0;
    for (QAction* tray : trayItems) {
        const QString name = tray->objectName();
        ASSERT_TRUE(name.startsWith(QStringLiteral("pmit"))) << name.toStdString();
        QAction* main = form.Action(name.mid(1).toLatin1().constData());
        if (!main)
            continue;  // Main Window is the tray's own
        ++twins;
        EXPECT_EQ(tray->shortcut(), main->shortcut()) << name.toStdString();
        EXPECT_EQ(tray->text(), main->text()) << name.toStdString();
    }
    EXPECT_EQ(twins, 7);
}

// A key acts once, through the main window's item; the tray's twin with the
// same shortcut neither acts nor makes the key ambiguous, also while the tray
// menu is open.
TEST(MainWindow, ShortcutsActThroughTheMainWindowOnly)
{
    TQuorForm form(TQuorForm::Options{});
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QMap<QString, int> fired;
    for (const char* name : {"mitDeliver", "pmitDeliver", "mitQuit", "pmitClose", "mitClose"})
        QObject::connect(form.Action(name), &QAction::triggered, [&fired, name] { ++fired[name]; });
    bool closed = false;
    QObject::connect(&form, &TQuorForm::closed, [&] { closed = true; });

    QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(fired.value("mitDeliver"), 1);
    EXPECT_EQ(fired.value("pmitDeliver"), 0);

    form.PopupMenu1()->popup(form.geometry().center());
    QTest::keyClick(form.PopupMenu1(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(fired.value("pmitDeliver"), 0);
    form.PopupMenu1()->hide();

    // File/Quit ends the program as Close does.
    QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(fired.value("mitQuit"), 1);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(form.isVisible());
}

TEST(MainWindow, AboutOpensTheSetupDialogOnItsAboutPage)
{
    TQuorForm form(TQuorForm::Options{});
    std::vector<bool> opened;
    form.ShowSetupDialog = [&](bool about) { opened.push_back(about); };
    form.Action("mitCopyright")->trigger();
    EXPECT_EQ(opened, std::vector<bool>{true});
}

// A click on the icon (Trigger, as a bus panel sends it) or a double-click
// brings a hidden window back.
TEST(MainWindow, ClickingTheTrayIconShowsTheWindow)
{
    TQuorForm form(TQuorForm::Options{});
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        form.hide();
        emit form.TrayIcon->Icon()->activated(reason);
        EXPECT_TRUE(form.isVisible()) << reason;
    }
    form.hide();
    emit form.TrayIcon->Icon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(form.isVisible());
}

TEST(MainWindow, StateChangingRunsOnlyOnRealChanges)
{
    TQuorForm form(TQuorForm::Options{});
    int calls = 0;
    form.TrayIcon->OnStateChanging = [&](TTrayIconState state) {
        ++calls;
        form.TrayIconStateChanging(state);
    };
    form.SetTrayState(TTrayIconState::tsEnabled);  // the state it has
    EXPECT_EQ(calls, 0);
    form.FNextPhase = phSend;
    form.SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(form.StatusText(), "Status : Sending messages...");
    EXPECT_EQ(form.TrayIcon->Frame(), 1);
    // A phase change inside the cycle does not touch the texts.
    form.FNextPhase = phDownload;
    form.SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(form.StatusText(), "Status : Sending messages...");
    form.SetTrayState(TTrayIconState::tsEnabled);
    EXPECT_EQ(form.StatusText(), "Status : Idle");
    EXPECT_EQ(form.TrayIcon->Frame(), 0);
}

TEST(MainWindow, HidingToTheTrayClosesOpenDialogsWithoutOk)
{
    TQuorForm form(TQuorForm::Options{});
    form.show();
    QDialog dialog;
    bool accepted = false;
    QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = true; });
    dialog.show();
    form.HideToTray();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(form.isVisible());
    form.pmitShowMainClick();
    EXPECT_TRUE(form.isVisible());
}

}  // namespace
}  // namespace fervane::app
