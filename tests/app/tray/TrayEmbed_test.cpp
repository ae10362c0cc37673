// The tray icon on a desktop whose panel docks it as a small window: the
// program's window and a panel stand-in on an X server of the test's own, and
// no bus panel on the session bus.
#include "EmbedTrayStandIn.h"
#include "TrayDesktop.h"

#include "app/QuorForm.h"

#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace fervane::app {
namespace {

class TrayEmbed : public ::testing::Test {
protected:
    void SetUp() override
    {
        FERVANE_NEED_DESKTOP();
        ASSERT_TRUE(panel_.Arrive(qgetenv("DISPLAY").toStdString()));
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
        form_ = std::make_unique<TQuorForm>(TQuorForm::Options{});
        ASSERT_FALSE(form_->TrayIcon->StatusNotifier());
        ASSERT_TRUE(form_->TrayIcon->Available());
    }

    TEmbedTrayStandIn panel_;
    std::unique_ptr<TQuorForm> form_;
};

// The icon docks with the panel and paints its frames itself: the animation
// runs there.
TEST_F(TrayEmbed, TheIconDocksAndACycleAnimatesIt)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel_.DockRequested(); }, 3000));
    form_->SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_TRUE(form_->TrayIcon->Animating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return form_->TrayIcon->Frame() > 1; }, 2000));
    form_->SetTrayState(TTrayIconState::tsEnabled);
    EXPECT_FALSE(form_->TrayIcon->Animating());
}

TEST_F(TrayEmbed, TheWindowComesBackWhenThePanelGoes)
{
    form_->show();
    form_->hide();  // as minimising to the tray leaves it
    QTest::qWait(200);
    EXPECT_FALSE(form_->isVisible());
    panel_.Leave();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form_->isVisible(); }, 3000));
    EXPECT_FALSE(form_->TrayIcon->Available());
}

}  // namespace
}  // namespace fervane::app
