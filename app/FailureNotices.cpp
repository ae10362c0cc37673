/*
 * Decides for each mailbox whether a cycle's result deserves a notice, and words a cycle's notices
 * as one notification. NextNotice carries the count of failed checks between cycles in the
 * caller's TMailboxHealth, while ComposeNotification keeps no state. A lone notice names its
 * mailbox in the title; several share a title with their number and get a line each.
 */
#include "app/FailureNotices.h"

namespace fervane::app {

TNotice NextNotice(TMailboxHealth& health, const TCycleResult& result)
{
    using C = TCycleResult::TCheck;
    if (result.check == C::Ok) {
        health = {};
    } else if (result.check == C::Failed) {
        ++health.failedChecks;
        // With a limit of 3, the third failed check in a row warns; the fourth finds warned set
        // and gives no second KeepsFailing. A check that did not run neither counts nor resets.
        if (health.failedChecks >= kFailedChecksBeforeNotice && !health.warned) {
            health.warned = true;
            return TNotice::KeepsFailing;
        }
    }
    // Not reached in the cycle that gives KeepsFailing: that notice takes the place of a failed
    // delivery's.
    return result.deliveryFailed ? TNotice::DeliveryFailed : TNotice::None;
}

TNotification ComposeNotification(const std::vector<TNoticeLine>& lines)
{
    std::vector<const TNoticeLine*> shown;
    for (const TNoticeLine& line : lines)
        if (line.notice != TNotice::None)
            shown.push_back(&line);
    if (shown.empty())
        return {};
    auto what = [](const TNoticeLine& line) {
        return line.notice == TNotice::KeepsFailing
                   ? std::to_string(kFailedChecksBeforeNotice) + " checks in a row failed"
                   : std::string("delivery failed");
    };
    TNotification notification;
    if (shown.size() == 1) {
        const TNoticeLine& line = *shown.front();
        notification.title = line.notice == TNotice::KeepsFailing ? "Mailbox keeps failing: " + line.mailbox
                                                                  : "Delivery failed: " + line.mailbox;
        // For a failed delivery the title already says it, so the text is the bare error, or empty
        // without one.
        notification.text = line.notice == TNotice::KeepsFailing ? what(line) : std::string();
        if (!line.error.empty())
            notification.text += (notification.text.empty() ? "" : ": ") + line.error;
        return notification;
    }
    notification.title = "Mail problems in " + std::to_string(shown.size()) + " mailboxes";
    for (const TNoticeLine* line : shown) {
        if (!notification.text.empty())
            notification.text += "\n";
        notification.text += line->mailbox + ": " + what(*line);
        if (!line->error.empty())
            notification.text += " (" + line->error + ")";
    }
    return notification;
}

}  // namespace fervane::app
