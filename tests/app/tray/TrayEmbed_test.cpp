// The tray icon on a desktop whose panel docks it as a small window: the
// program's window and a panel stand-in on an X server of the test's own, and
// no bus panel on the session bus.
#include "EmbedTrayStandIn.h"
#include "TrayDesktop.h"

#include "app/MainWindow.h"
#include "app/QuorForm.h"
#include "app/TrayIcon.h"

#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace fervane::app {
namespace {

class TrayEmbed : public ::testing::Test {
protected:
    void SetUp() override { FERVANE_NEED_DESKTOP(); }

    // The panel and the program, in either order: a panel that starts later
    // gets the icon as well.
    void Start(bool panelFirst)
    {
        const std::string display = qgetenv("DISPLAY").toStdString();
        if (panelFirst) {
            ASSERT_TRUE(panel_.Arrive(display));
        }
        form_ = std::make_unique<TQuorForm>(TQuorForm::Options{});
        window_ = std::make_unique<TMainWindow>(*form_);
        if (!panelFirst) {
            ASSERT_TRUE(panel_.Arrive(display));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->TrayIcon()->Available(); }, 3000));
        ASSERT_FALSE(window_->TrayIcon()->StatusNotifier());
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel_.DockRequested(); }, 3000)) << "the icon never docked";
    }

    TEmbedTrayStandIn panel_;
    std::unique_ptr<TQuorForm> form_;
    std::unique_ptr<TMainWindow> window_;
};

TEST_F(TrayEmbed, TheIconDocksWhicheverStartsFirst)
{
    for (const bool panelFirst : {true, false}) {
        SCOPED_TRACE(panelFirst ? "panel first" : "program first");
        Start(panelFirst);
        window_.reset();
        form_.reset();
        panel_.Leave();
        ASSERT_TRUE(QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    }
}

// A docked icon paints its frames itself: the animation runs there.
TEST_F(TrayEmbed, ACycleAnimatesTheDockedIcon)
{
    Start(true);
    form_->SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_TRUE(window_->TrayIcon()->Animating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->TrayIcon()->Frame() > 1; }, 2000));
    form_->SetTrayState(TTrayIconState::tsEnabled);
    EXPECT_FALSE(window_->TrayIcon()->Animating());
}

TEST_F(TrayEmbed, TheWindowComesBackWhenThePanelGoes)
{
    Start(true);
    window_->show();
    window_->hide();  // as minimising to the tray leaves it
    QTest::qWait(200);
    EXPECT_FALSE(window_->isVisible());
    panel_.Leave();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->isVisible(); }, 3000));
    EXPECT_FALSE(window_->TrayIcon()->Available());
}

}  // namespace
}  // namespace fervane::app
