#include "net/Countdown.h"

#include <QObject>
#include <gtest/gtest.h>

namespace fervane::net {
namespace {

// Ticks are handed in by hand: the rules, not the clock, are under test.
class Countdown : public ::testing::Test {
protected:
    QObject clock;
    TCountdown countdown{clock};
};

TEST_F(Countdown, RunsOutAfterItsSecondsOnItsOwnTimerOnly)
{
    countdown.Start(2);
    ASSERT_NE(countdown.TimerId(), 0);
    EXPECT_FALSE(countdown.IdleArmed());
    EXPECT_FALSE(countdown.Tick(countdown.TimerId() + 1));  // another timer of the object
    EXPECT_FALSE(countdown.Tick(countdown.TimerId()));
    EXPECT_TRUE(countdown.Tick(countdown.TimerId()));
}

TEST_F(Countdown, ActivityRestartsTheIdleCountdownAndStopEndsIt)
{
    countdown.ArmIdle(2);
    EXPECT_TRUE(countdown.IdleArmed());
    EXPECT_FALSE(countdown.Tick(countdown.TimerId()));
    countdown.ArmIdle(2);  // data came: whole seconds again, on a fresh timer
    EXPECT_FALSE(countdown.Tick(countdown.TimerId()));
    EXPECT_TRUE(countdown.Tick(countdown.TimerId()));

    const int old = countdown.TimerId();
    countdown.Stop();
    EXPECT_FALSE(countdown.IdleArmed());
    EXPECT_FALSE(countdown.Tick(old));  // a tick already queued is ignored
}

TEST_F(Countdown, NoLimitArmsNothing)
{
    countdown.ArmIdle(0);
    EXPECT_EQ(countdown.TimerId(), 0);
    EXPECT_FALSE(countdown.IdleArmed());
    countdown.ArmIdle(5);
    countdown.Start(0);  // a plain limit of none stops the idle one too
    EXPECT_EQ(countdown.TimerId(), 0);
    EXPECT_FALSE(countdown.IdleArmed());
    // An idle arm of none keeps what runs.
    countdown.Start(3);
    const int running = countdown.TimerId();
    countdown.ArmIdle(-1);
    EXPECT_EQ(countdown.TimerId(), running);
}

}  // namespace
}  // namespace fervane::net
