#pragma once

#include <string>
#include <vector>

// When a desktop notification goes out: a delivery that failed, and a
// mailbox that keeps failing (once, until it succeeds again); never for
// routine success, and at most one per mailbox in a cycle.
namespace fervane::app {

// The checks in a row that fail before a mailbox counts as failing.
inline constexpr int kFailedChecksBeforeNotice = 3;

// What is remembered of a mailbox from one cycle to the next.
struct TMailboxHealth {
    int failedChecks = 0;  // failed checks in a row
    bool warned = false;   // told it keeps failing; again only after a good check
};

// What a cycle did with one mailbox.
struct TCycleResult {
    enum class TCheck { NotRun, Ok, Failed };
    TCheck check = TCheck::NotRun;  // a stopped or skipped-by-stop check did not run
    bool deliveryFailed = false;    // a message refused, or its forwarding failed
};

enum class TNotice { None, DeliveryFailed, KeepsFailing };

// The notice for this cycle's result, updating what is remembered.
TNotice NextNotice(TMailboxHealth& health, const TCycleResult& result);

// One notification for all the mailboxes of a cycle that have a notice.
struct TNoticeLine {
    std::string mailbox;
    TNotice notice = TNotice::None;
    std::string error;  // the last error in the log's words
};
struct TNotification {
    std::string title;
    std::string text;
};
// Empty title: nothing to notify.
TNotification ComposeNotification(const std::vector<TNoticeLine>& lines);

}  // namespace fervane::app
