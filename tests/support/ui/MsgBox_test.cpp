/*
 * Checks message boxes on three paths: an answerer that records the request, headless mode that
 * prints the text and takes the default button, and real boxes on the offscreen platform clicked
 * by a timer. Answerer, headless mode and offscreen mode are process-wide settings, so each test
 * or its fixture turns its own off again before the next one runs.
 */
#include "support/ui/MsgBox.h"

#include "support/Language.h"
#include "support/host/Paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

namespace fervane::support {
namespace {

class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda holds a pointer to this fixture, so TearDown must remove it before the object
        // is gone. The 42 only has to come back unchanged from ShowMsgBox.
        SetMsgBoxAnswerer([this](const TMsgBoxRequest& request) {
            seen_.push_back(request);
            return 42;
        });
    }
    void TearDown() override { SetMsgBoxAnswerer({}); }
    std::vector<TMsgBoxRequest> seen_;
};

TEST_F(MsgBoxTest, CaptionAndSoundFollowTheIcon)
{
    // The default is counted among the buttons the flags ask for: DefButton2 with YesNo is No,
    // DefButton3 with YesNoCancel is Cancel. Without an icon the caption is empty and there is no
    // sound.
    struct Row { int flags; const char* caption; TMsgBoxSound sound; int defaultButton; } rows[] = {
        {mb::IconStop | mb::Ok, "Error", TMsgBoxSound::Error, id::Ok},
        {mb::IconQuestion | mb::YesNo, "Confirm", TMsgBoxSound::Question, id::Yes},
        {mb::IconQuestion | mb::YesNo | mb::DefButton2, "Confirm", TMsgBoxSound::Question, id::No},
        {mb::IconExclamation | mb::Ok, "Warning", TMsgBoxSound::Asterisk, id::Ok},
        {mb::IconInformation | mb::OkCancel, "Information", TMsgBoxSound::None, id::Ok},
        {mb::YesNoCancel | mb::DefButton3, "", TMsgBoxSound::None, id::Cancel},
        {mb::Ok | mb::DefButton3, "", TMsgBoxSound::None, id::Ok},  // no third button: the first
    };
    for (const Row& row : rows) {
        // Emptied for each row, so that a size of 1 means exactly one request per call.
        seen_.clear();
        EXPECT_EQ(ShowMsgBox("text", row.flags), 42);
        ASSERT_EQ(seen_.size(), 1u);
        EXPECT_EQ(seen_[0].caption, row.caption) << row.flags;
        EXPECT_EQ(seen_[0].sound, row.sound) << row.flags;
        EXPECT_EQ(seen_[0].flags, row.flags);  // buttons and default passed on unchanged
        EXPECT_EQ(seen_[0].text, "text");
        EXPECT_EQ(DefaultButton(row.flags), row.defaultButton) << row.flags;
    }
}

TEST_F(MsgBoxTest, CaptionsComeFromTheLanguage)
{
    QTemporaryDir dir;
    host::InitProgramHome(dir.path().toStdString());
    std::ofstream(dir.path().toStdString() + "/Test.mlg")
        << "[MULTILINGUAL INIT]\nGeneratorVer=1.0a\n[RESOURCE STRINGS]\nsError=Fehler\n";
    ASSERT_TRUE(LoadLanguage("Test", 0));
    ShowMsgBox("x", mb::IconStop);
    ShowMsgBox("x", mb::IconQuestion);
    // Language and home are reset before the checks, because a failing ASSERT_EQ leaves the test
    // at once.
    LoadLanguage("", 0);
    host::InitProgramHome({});
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].caption, "Fehler");
    // The file translates only sError, so the question keeps its default caption.
    EXPECT_EQ(seen_[1].caption, "Confirm");
}

TEST(MsgBoxHeadless, AnswersWithTheDefaultButtonAndPrintsTheText)
{
    // This test does without the fixture, so no answerer takes the request before headless mode
    // can.
    SetHeadless(true);
    ::testing::internal::CaptureStderr();
    int answer = ShowMsgBox("Mail box \"u - p\" is already exists. Overwrite?",
                            mb::IconQuestion | mb::YesNo | mb::DefButton2);
    std::string printed = ::testing::internal::GetCapturedStderr();
    SetHeadless(false);
    EXPECT_EQ(answer, id::No);
    EXPECT_EQ(printed, "Confirm: Mail box \"u - p\" is already exists. Overwrite?\n");
}

// The real box, driven by a timer that acts on it once it is on screen.
TEST(MsgBoxReal, ButtonsMapToTheirCodes)
{
    SetRealBoxesOffscreen(true);
    struct Row { const char* name; int flags; const char* press; int expected; } rows[] = {
        {"Yes", mb::IconQuestion | mb::YesNo, "Yes", id::Yes},
        {"No", mb::IconQuestion | mb::YesNo | mb::DefButton2, "No", id::No},
        {"Enter takes the default", mb::IconQuestion | mb::YesNo | mb::DefButton2, "", id::No},
        {"OK", mb::IconStop | mb::Ok, "", id::Ok},
        {"Retry", mb::RetryCancel, "Retry", id::Retry},
    };
    for (const Row& row : rows) {
        QString title;
        // Queued before the box exists: ShowMsgBox blocks in its own event loop, and that loop
        // runs the timer.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Read before any click, since the click closes the box.
            title = box->windowTitle();
            // An empty name stands for taking the default button, which is clicked directly
            // instead of sending an Enter key.
            if (std::string(row.press).empty()) {
                box->defaultButton()->click();
                return;
            }
            for (QAbstractButton* button : box->buttons())
                if (QString(button->text()).remove('&') == QString::fromUtf8(row.press))
                    button->click();
        });
        QTimer guard;  // never hang: close whatever is still open
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        guard.start(5000);
        EXPECT_EQ(ShowMsgBox("question", row.flags), row.expected) << row.name;
        EXPECT_EQ(title.toStdString(), MsgBoxCaption(row.flags)) << row.name;
    }
    SetRealBoxesOffscreen(false);
}

}  // namespace
}  // namespace fervane::support
