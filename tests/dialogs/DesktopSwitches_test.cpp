// The desktop switches of the setup dialog: desktop notifications (a
// setting) and autostart at login (the autostart entry, shown as found when
// the dialog opens, written or removed on OK, untouched on Cancel).
#include "dialogs/SetupDialog.h"

#include "DialogFixture.h"
#include "support/host/Autostart.h"
#include "support/host/IniFile.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>

namespace fervane::dialogs {
namespace {

using testing::DialogTest;
using testing::WhenShown;

class DesktopSwitchesTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        old_ = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", (Home() + "/xdg-config").c_str(), 1);
        PutIni("[Main Options]\nSMTP Server=smtp.example.org\n"
               "[joe - pop.a]\nPOP3 Server=pop.a\nUser ID=joe\nUser Password=pw\nTo Address 0=a@x\n");
    }
    void TearDown() override
    {
        if (had_)
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        DialogTest::TearDown();
    }
    // Shows the dialog, runs `act` in it, then presses OK or Cancel.
    static bool Run(TSetupDialog& setup, const std::function<void()>& act, bool ok)
    {
        WhenShown(setup.Window(), [&setup, act, ok] {
            act();
            (ok ? setup.ui.btnOk : setup.ui.btnCancel)->click();
        });
        return setup.Execute();
    }
    std::string old_;
    bool had_ = false;
};

TEST_F(DesktopSwitchesTest, NotificationsAreASettingOnByDefault)
{
    TSetupDialog setup(IniPath());
    EXPECT_TRUE(setup.ui.cbxDesktopNotifications->isChecked());
    EXPECT_TRUE(setup.ui.lblNotifications->text().contains("failed deliveries"));
    EXPECT_TRUE(Run(setup, [&] { setup.ui.cbxDesktopNotifications->setChecked(false); }, true));
    EXPECT_FALSE(setup.Settings.DesktopNotifications);
    EXPECT_EQ(host::IniFile(IniPath()).ReadString("Main Options", "Desktop Notifications", ""), "0");
}

TEST_F(DesktopSwitchesTest, AutostartBoxWritesAndRemovesTheEntryOnOkOnly)
{
    const std::string entry = host::AutostartPath();
    ASSERT_EQ(entry, Home() + "/xdg-config/autostart/fervane.desktop");
    TSetupDialog setup(IniPath());

    // Cancel writes nothing.
    EXPECT_FALSE(Run(setup, [&] {
        EXPECT_FALSE(setup.ui.cbxAutostart->isChecked());
        setup.ui.cbxAutostart->setChecked(true);
    }, false));
    EXPECT_FALSE(Exists(entry));

    // OK writes the entry for this program and its home (not the default one).
    EXPECT_TRUE(Run(setup, [&] { setup.ui.cbxAutostart->setChecked(true); }, true));
    ASSERT_TRUE(Exists(entry));
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    EXPECT_EQ(Read(entry), host::AutostartEntry(program, Home()));
    EXPECT_TRUE(boxes_.empty());

    // The box shows the entry found; unchecked and cancelled, it stays.
    EXPECT_FALSE(Run(setup, [&] {
        EXPECT_TRUE(setup.ui.cbxAutostart->isChecked());
        setup.ui.cbxAutostart->setChecked(false);
    }, false));
    EXPECT_TRUE(Exists(entry));
    EXPECT_TRUE(Run(setup, [&] { setup.ui.cbxAutostart->setChecked(false); }, true));
    EXPECT_FALSE(Exists(entry));

    // An entry that starts something else is left, and the user told.
    const std::string foreign = "[Desktop Entry]\nExec=sh -c 'fervane --headless'\n";
    Put(entry, foreign);
    EXPECT_TRUE(Run(setup, [&] { setup.ui.cbxAutostart->setChecked(false); }, true));
    EXPECT_EQ(Read(entry), foreign);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].flags & support::mb::IconMask, support::mb::IconStop);
    EXPECT_NE(boxes_[0].text.find("starts another program"), std::string::npos) << boxes_[0].text;
}

}  // namespace
}  // namespace fervane::dialogs
