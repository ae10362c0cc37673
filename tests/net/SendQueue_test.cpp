/*
 * Checks the queue that holds outgoing bytes while a socket can't take them. A planned send
 * function replaces the real one and decides, call by call, how much is accepted, while recording
 * the bytes and counting the calls. Tests append text, call Write or Writable, and compare the
 * outcome, the bytes left and the number of sends. The plan and the records are static, so they
 * must be reset before each use.
 */
#include "net/SendQueue.h"

#include "net/SocketFunctions.h"
#include "net/WinsockCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>

namespace fervane::net {
namespace {

// A socket that takes what the plan says, call by call: n > 0 takes up to n
// bytes, 0 is "full" (EAGAIN), n < 0 fails with errno -n. Without a plan
// entry the socket is full.
struct PlannedSocket {
    static inline std::deque<int> Plan;
    static inline std::string Taken;
    static inline int Calls = 0;

    static ssize_t Send(int, const void* data, std::size_t length, int)
    {
        ++Calls;
        // A plan that has run out reads as 0, so a queue that keeps sending meets a full socket
        // and does not loop for ever.
        const int step = Plan.empty() ? 0 : Plan.front();
        if (!Plan.empty())
            Plan.pop_front();
        if (step <= 0) {
            errno = step == 0 ? EAGAIN : -step;
            return -1;
        }
        // Never takes more than was offered, so a large step such as 1000 means "take it all".
        const std::size_t took = std::min<std::size_t>(length, static_cast<std::size_t>(step));
        Taken.append(static_cast<const char*>(data), took);
        return static_cast<ssize_t>(took);
    }
};

class SendQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlannedSocket::Plan.clear();
        PlannedSocket::Taken.clear();
        PlannedSocket::Calls = 0;
        table.send = &PlannedSocket::Send;
    }
    TSocketFunctions table;
    TSendQueue queue;
};

TEST_F(SendQueueTest, BytesLeaveInOrderAcrossPartialWritesAndRefills)
{
    queue.Append("abc");
    queue.Append("defgh");
    // Takes "ab", then "cde", then refuses: five of the eight bytes are out and "fgh" stays
    // queued. Sent is true even though the write ends with a full socket.
    PlannedSocket::Plan = {2, 3, 0};
    auto outcome = queue.Write(3, table);
    EXPECT_EQ(outcome.State, TSendQueue::TState::Full);
    EXPECT_TRUE(outcome.Sent);
    EXPECT_EQ(PlannedSocket::Taken, "abcde");
    EXPECT_EQ(queue.Pending(), 3u);

    // A refill while most of the buffer is written (it is compacted).
    queue.Append("XYZ");
    // Counts from here on, so the check below sees only the sends made by Writable.
    PlannedSocket::Calls = 0;
    PlannedSocket::Plan = {1000};
    outcome = queue.Writable(3, table);
    EXPECT_EQ(outcome.State, TSendQueue::TState::Drained);
    EXPECT_TRUE(outcome.NoticeWritable);
    EXPECT_EQ(PlannedSocket::Taken, "abcdefghXYZ");
    EXPECT_EQ(queue.Pending(), 0u);
    EXPECT_EQ(PlannedSocket::Calls, 1);  // one send when the socket takes it all
}

TEST_F(SendQueueTest, WritableOwesANoticeOnlyAfterADrainOrARefusedSend)
{
    // A notice is due when the queue is empty and either bytes were just drained or WriteWanted
    // was set. In the last row 2 of 6 bytes leave and the socket is full again, so the notice is
    // held back and the flag stays set.
    const struct {
        const char* name;
        const char* queued;
        bool wanted;
        std::deque<int> plan;
        TSendQueue::TState state;
        bool notice;
        int sends;
        bool wantedAfter;
    } rows[] = {
        {"nothing asked", "", false, {}, TSendQueue::TState::Drained, false, 0, false},
        {"refused send", "", true, {}, TSendQueue::TState::Drained, true, 0, false},
        {"queue drained", "line\r\n", false, {100}, TSendQueue::TState::Drained, true, 1, false},
        {"still full", "line\r\n", true, {2, 0}, TSendQueue::TState::Full, false, 2, true},
    };
    for (const auto& row : rows) {
        // Clears the static records between rows, as gtest calls SetUp only once per test.
        SetUp();
        TSendQueue fresh;
        fresh.Append(row.queued);
        fresh.WriteWanted = row.wanted;
        PlannedSocket::Plan = row.plan;
        const auto outcome = fresh.Writable(3, table);
        EXPECT_EQ(outcome.State, row.state) << row.name;
        EXPECT_EQ(outcome.NoticeWritable, row.notice) << row.name;
        EXPECT_EQ(PlannedSocket::Calls, row.sends) << row.name;
        EXPECT_EQ(fresh.WriteWanted, row.wantedAfter) << row.name;
    }
}

TEST_F(SendQueueTest, FailedSendDropsTheQueueWithItsCode)
{
    queue.Append("MAIL FROM:<a@example.org>\r\n");
    // "MAIL" leaves before the failure, so Sent is true although the state is Failed. EPIPE is
    // reported as WSAECONNRESET.
    PlannedSocket::Plan = {4, -EPIPE};
    const auto outcome = queue.Write(3, table);
    EXPECT_EQ(outcome.State, TSendQueue::TState::Failed);
    EXPECT_EQ(outcome.Error, WSAECONNRESET);
    EXPECT_TRUE(outcome.Sent);
    EXPECT_EQ(queue.Pending(), 0u);

    // Nothing of the dropped bytes comes back later.
    queue.Append("QUIT\r\n");
    // Removes the "MAIL" taken earlier, so the comparison shows only what leaves after the
    // failure.
    PlannedSocket::Taken.clear();
    PlannedSocket::Plan = {100};
    EXPECT_EQ(queue.Write(3, table).State, TSendQueue::TState::Drained);
    EXPECT_EQ(PlannedSocket::Taken, "QUIT\r\n");
}

// Exactly Bound bytes are still allowed and one more is over, though Append accepts it. After 2
// bytes leave, Bound - 1 are pending, so bytes already sent no longer count.
TEST_F(SendQueueTest, BoundCountsWhatIsStillPending)
{
    queue.Append(std::string(TSendQueue::Bound, 'x'));
    EXPECT_FALSE(queue.OverBound());
    queue.Append("y");
    EXPECT_TRUE(queue.OverBound());
    PlannedSocket::Plan = {2, 0};
    queue.Write(3, table);
    EXPECT_FALSE(queue.OverBound());
}

}  // namespace
}  // namespace fervane::net
