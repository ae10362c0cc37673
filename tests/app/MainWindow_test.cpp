// The main window's own behaviour: caption, menus, tray icon states and texts,
// hiding to the notification area.
#include "app/QuorForm.h"

#include "support/ui/MsgBox.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QSystemTrayIcon>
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
        {"mitCopyright", "\u00a9", ""},
        {"mitDeliver", "&Deliver Now!", "Ctrl+D"},
        {"mitStop", "S&top", "Ctrl+T"},
        {"mitClFile", "Clear Error LOG &File", ""},
        {"mitClWindow", "Clear LOG &Window", ""},
        {"mitSetup", "&Setup ...", "Ctrl+S"},
        {"mitClose", "&Close", ""},
        {"pmitShowMain", "&Main Window", ""},
        // The tray menu shows shortcut texts without acting on keys.
        {"pmitDeliver", "&Deliver Now!\tCtrl+D", ""},
        {"pmitStop", "&Stop\tCtrl+S", ""},
        {"pmitClFile", "Clear Error LOG &File", ""},
        {"pmitClWindow", "Clear LOG &Window", ""},
        {"pmitSetup", "&Setup ...", ""},
        {"pmitClose", "&Close", ""},
    };
    for (const Row& row : rows) {
        QAction* action = form.Action(row.name);
        ASSERT_NE(action, nullptr) << row.name;
        EXPECT_EQ(action->text(), QString::fromUtf8(row.caption)) << row.name;
        EXPECT_EQ(action->shortcut().toString(), QString::fromLatin1(row.shortcut)) << row.name;
    }
    EXPECT_EQ(form.PopupMenu1()->defaultAction(), form.Action("pmitShowMain"));
    EXPECT_TRUE(form.Action("pmitShowMain")->font().bold());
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
