#include "support/host/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace fervane::host {
namespace {

TEST(EventLoop, ProcessMessagesRunsQueuedCallsWithoutWaiting)
{
    int calls = 0;
    QTimer::singleShot(0, [&] { ++calls; });
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10 && calls == 0; ++i)
        ProcessMessages();
    EXPECT_EQ(calls, 1);
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST(EventLoop, WaitMessageForReturnsWhenNothingArrives)
{
    QElapsedTimer clock;
    clock.start();
    WaitMessageFor(50);
    EXPECT_LT(clock.elapsed(), 5000);
}

}  // namespace
}  // namespace fervane::host
