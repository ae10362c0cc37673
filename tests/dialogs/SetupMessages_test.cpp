// The settings object of a run without the dialog: its problems still reach
// the user as message boxes (printed when headless), with no window to own them.
#include "dialogs/SetupMessages.h"

#include "support/host/IniFile.h"

#include "DialogFixture.h"

namespace fervane::dialogs {
namespace {

using SetupMessagesTest = testing::DialogTest;

TEST_F(SetupMessagesTest, ProblemsAndRefusedWritesAreShownAsBoxes)
{
    PutIni("[Main Options]\nSMTP Server=smtp.example.org\n");
    TSetupMessages setup(IniPath());
    EXPECT_TRUE(setup.SettingsValid(true));
    setup.Settings.SMTPServer.clear();
    EXPECT_FALSE(setup.SettingsValid(true));
    setup.Settings.SMTPServer = "smtp.example.org";
    setup.ConfigIni->SetFaultHook([](host::IniFile::WriteStage) { return false; });
    EXPECT_FALSE(setup.SaveSettings());
    setup.ConfigIni->SetFaultHook({});

    ASSERT_EQ(boxes_.size(), 3u);
    const struct {
        const char* text;
        const char* caption;
        int flags;
    } expected[] = {
        {"Mail Boxes are not specified!", "Warning", support::mb::IconExclamation | support::mb::Ok},
        {"SMTP server must be specified!", "Error", support::mb::IconStop | support::mb::Ok},
        {nullptr, "Error", support::mb::IconStop | support::mb::Ok},  // the refused write names the file
    };
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        SCOPED_TRACE(i);
        if (expected[i].text) {
            EXPECT_EQ(boxes_[i].text, expected[i].text);
        } else {
            EXPECT_NE(boxes_[i].text.find(IniPath()), std::string::npos) << boxes_[i].text;
        }
        EXPECT_EQ(boxes_[i].caption, expected[i].caption);
        EXPECT_EQ(boxes_[i].flags, expected[i].flags);
        EXPECT_EQ(boxes_[i].owner, nullptr);
    }
}

}  // namespace
}  // namespace fervane::dialogs
