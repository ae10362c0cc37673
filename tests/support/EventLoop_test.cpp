#include "support/host/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fervane::host {
namespace {

// Posts a call to the main thread from another thread after a short while,
// so that a wait that does not block returns before it arrives.
class LatePost {
public:
    explicit LatePost(std::atomic<int>& handled)
        : thread_([&handled] {
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              QMetaObject::invokeMethod(QCoreApplication::instance(), [&handled] { ++handled; },
                                        Qt::QueuedConnection);
          })
    {
    }
    ~LatePost() { thread_.join(); }

private:
    std::thread thread_;
};

// Whatever earlier tests left queued is handled first, so that each wait
// below starts with nothing to do.
void Drain()
{
    for (int i = 0; i < 10; ++i)
        ProcessMessages();
}

TEST(EventLoop, ProcessMessagesRunsWhatIsQueuedAndNeverWaits)
{
    Drain();
    int calls = 0;
    QTimer::singleShot(0, [&] { ++calls; });
    for (int i = 0; i < 10 && calls == 0; ++i)
        ProcessMessages();
    EXPECT_EQ(calls, 1);
    // Nothing queued: it returns at once, long before the timer.
    bool fired = false;
    QTimer far;
    far.setSingleShot(true);
    QObject::connect(&far, &QTimer::timeout, [&] { fired = true; });
    far.start(10000);
    ProcessMessages();
    EXPECT_FALSE(fired);
}

// A wait blocks until an event comes and returns once it has handled it:
// never before (a busy loop), never only at the bound.
TEST(EventLoop, WaitsReturnWhenAnEventArrivesAndNotBefore)
{
    for (const bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "WaitMessageFor" : "WaitMessage");
        Drain();
        std::atomic<int> handled{0};
        bool safety = false;
        QTimer bound;  // ends an unbounded wait that would hang
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [&] { safety = true; });
        bound.start(20000);
        QElapsedTimer clock;
        clock.start();
        {
            LatePost post(handled);
            if (bounded)
                WaitMessageFor(20000);
            else
                WaitMessage();
            EXPECT_EQ(handled.load(), 1) << "the wait returned before the event came";
        }
        EXPECT_FALSE(safety);
        EXPECT_LT(clock.elapsed(), 15000) << "the wait went on after the event";
    }
}

// Without any event the bounded wait blocks until its bound, then returns.
TEST(EventLoop, WaitMessageForBlocksUntilItsBound)
{
    Drain();
    QElapsedTimer clock;
    clock.start();
    WaitMessageFor(200);
    // Coarse timers may fire up to 5 % early.
    EXPECT_GE(clock.elapsed(), 190);
    EXPECT_LT(clock.elapsed(), 15000);
}

}  // namespace
}  // namespace fervane::host
