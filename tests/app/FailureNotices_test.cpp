// When a mailbox's results call for a notification, and what it says.
#include "app/FailureNotices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fervane::app {
namespace {

using C = TCycleResult::TCheck;

// Each row is a run of cycles of one mailbox from a fresh start; the
// notices are what each cycle gives.
TEST(FailureNotices, NoticesOverARunOfCycles)
{
    // Short names keep each expected list as readable as the run beside it: one notice per cycle,
    // in the same order.
    constexpr TNotice N = TNotice::None, D = TNotice::DeliveryFailed, K = TNotice::KeepsFailing;
    struct Row {
        const char* name;
        std::vector<TCycleResult> cycles;
        // Has to be as long as cycles, because the loop below gives one notice for each cycle and
        // the vectors are compared whole.
        std::vector<TNotice> notices;
    };
    // The second value of a cycle says that a delivery failed. In the last row both problems come
    // together four times: cycles 1 and 2 give D, the third failed check in a row gives K instead,
    // and cycle 4 gives D again because K is told once per run of failures.
    const Row rows[] = {
        {"routine success says nothing", {{C::Ok, false}, {C::Ok, false}, {C::NotRun, false}}, {N, N, N}},
        {"the third failed check in a row, once",
         {{C::Failed, false}, {C::Failed, false}, {C::Failed, false}, {C::Failed, false}, {C::Failed, false}},
         {N, N, K, N, N}},
        {"a good check starts the count again",
         {{C::Failed, false}, {C::Failed, false}, {C::Ok, false}, {C::Failed, false}, {C::Failed, false},
          {C::Failed, false}},
         {N, N, N, N, N, K}},
        {"told again after a good check",
         {{C::Failed, false}, {C::Failed, false}, {C::Failed, false}, {C::Ok, false}, {C::Failed, false},
          {C::Failed, false}, {C::Failed, false}},
         {N, N, K, N, N, N, K}},
        {"a stopped check neither counts nor resets",
         {{C::Failed, false}, {C::Failed, false}, {C::NotRun, false}, {C::Failed, false}}, {N, N, N, K}},
        {"a failed delivery in every cycle it happens", {{C::Ok, true}, {C::Ok, true}, {C::NotRun, true}}, {D, D, D}},
        {"one notice a cycle: failing outranks the delivery",
         {{C::Failed, true}, {C::Failed, true}, {C::Failed, true}, {C::Failed, true}}, {D, D, K, D}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so no count carries over from the row before. Within a row the
        // same object goes through each NextNotice call and carries the count: the third of three
        // equal failed results gives K where the first two gave N.
        TMailboxHealth health;
        std::vector<TNotice> got;
        for (const TCycleResult& cycle : row.cycles)
            got.push_back(NextNotice(health, cycle));
        EXPECT_EQ(got, row.notices);
    }
}

TEST(FailureNotices, OneNotificationForTheWholeCycle)
{
    // An empty title stands for no notification at all. A list with entries but no notice among
    // them gives the same, even where an entry has a text, as "x" here.
    EXPECT_EQ(ComposeNotification({}).title, "");
    EXPECT_EQ(ComposeNotification({{"a", TNotice::None, "x"}}).title, "");

    // Mailbox "a" has no notice and so does not count: one problem is left, and the title names
    // its mailbox instead of giving a number.
    const TNotification one = ComposeNotification(
        {{"a", TNotice::None, ""}, {"b", TNotice::DeliveryFailed, "The server refused the message: 554 no"}});
    EXPECT_EQ(one.title, "Delivery failed: b");
    EXPECT_EQ(one.text, "The server refused the message: 554 no");

    // The input holds no count of checks; the 3 in the text goes with the notice itself, which
    // NextNotice gives at the third failure.
    const TNotification failing = ComposeNotification({{"a", TNotice::KeepsFailing, "timed out"}});
    EXPECT_EQ(failing.title, "Mailbox keeps failing: a");
    EXPECT_EQ(failing.text, "3 checks in a row failed: timed out");

    // From two problems on, the title gives their number and each mailbox gets a line of its own.
    // The reason stands in parentheses, which go too when it is empty, as for "b".
    const TNotification several = ComposeNotification(
        {{"a", TNotice::KeepsFailing, "timed out"}, {"b", TNotice::DeliveryFailed, ""}});
    EXPECT_EQ(several.title, "Mail problems in 2 mailboxes");
    EXPECT_EQ(several.text, "a: 3 checks in a row failed (timed out)\nb: delivery failed");
}

}  // namespace
}  // namespace fervane::app
