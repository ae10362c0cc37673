#pragma once

// The notification object of a socket component (inside net/ only): holds the
// posted notices, receives the countdown ticks and the readiness of the
// socket.
//
// Posted notices wait in the component's own queue and are handed out in the
// next pass of the event loop by a zero-interval timer, in the order they were
// posted, each after the routine that posted it has returned. A timer costs
// no wake-up of the loop (a posted Qt event writes to its wake-up descriptor
// and the loop reads it back: two system calls per notice).

#include "net/StarSocket.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <cstddef>
#include <deque>

namespace fervane::net {

class TNotifyWindow final : public QObject {
public:
    explicit TNotifyWindow(TStarSocket& owner)
        : FOwner(owner), Read(QSocketNotifier::Read, this), Write(QSocketNotifier::Write, this)
    {
        Read.setEnabled(false);
        Write.setEnabled(false);
        QObject::connect(&Read, &QSocketNotifier::activated, this, [this] { FOwner.OnNotifierRead(); });
        QObject::connect(&Write, &QSocketNotifier::activated, this, [this] { FOwner.OnNotifierWrite(); });
    }

    // Points a notifier at a descriptor (-1: none); it stays disabled.
    static void Attach(QSocketNotifier& notifier, int fd)
    {
        notifier.setEnabled(false);
        notifier.setSocket(fd);
    }
    static void Enable(QSocketNotifier& notifier, bool on)
    {
        if (notifier.isValid() && notifier.isEnabled() != on)
            notifier.setEnabled(on);
    }

    // Queues a notice for a later pass of the event loop.
    void Post(const TMessage& message)
    {
        FQueue.push_back(message);
        if (FDrainTimer == 0)
            FDrainTimer = startTimer(0);
    }
    std::size_t Queued() const { return FQueue.size(); }

    void timerEvent(QTimerEvent* e) override
    {
        if (FDrainTimer != 0 && e->timerId() == FDrainTimer) {
            HandOutQueued();
            return;
        }
        TMessage message;
        message.Msg = WM_TIMER;
        message.WParam = static_cast<WPARAM>(e->timerId());
        FOwner.WindowProc(message);
    }

private:
    // The notices queued now, oldest first. While a handler runs, a timer is
    // armed for those behind it, so that a handler that waits in a nested
    // event loop still gets them (Qt does not fire a timer inside its own
    // event). A handler may end the component: nothing is touched then.
    void HandOutQueued()
    {
        killTimer(FDrainTimer);
        FDrainTimer = 0;
        const QPointer<TNotifyWindow> alive(this);
        for (std::size_t count = FQueue.size(); count > 0 && !FQueue.empty(); --count) {
            TMessage message = FQueue.front();
            FQueue.pop_front();
            if (!FQueue.empty() && FDrainTimer == 0)
                FDrainTimer = startTimer(0);
            FOwner.WindowProc(message);
            if (!alive)
                return;
        }
        if (FQueue.empty() && FDrainTimer != 0) {
            killTimer(FDrainTimer);
            FDrainTimer = 0;
        }
    }

    std::deque<TMessage> FQueue;
    int FDrainTimer = 0;

    TStarSocket& FOwner;

public:
    QSocketNotifier Read;
    QSocketNotifier Write;
};

}  // namespace fervane::net
