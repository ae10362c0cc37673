#pragma once

// The notification object of a socket component (inside net/ only): receives
// the posted notices, the countdown ticks and the readiness of the socket.

#include "net/StarSocket.h"

#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QTimerEvent>

namespace fervane::net {

// A posted notice.
class TNotifyEvent final : public QEvent {
public:
    static QEvent::Type Kind()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit TNotifyEvent(const TMessage& message) : QEvent(Kind()), Message(message) {}
    TMessage Message;
};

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

    bool event(QEvent* e) override
    {
        if (e->type() == TNotifyEvent::Kind()) {
            if (FOwner.FPostedNotices > 0)
                --FOwner.FPostedNotices;
            FOwner.WindowProc(static_cast<TNotifyEvent*>(e)->Message);
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override
    {
        TMessage message;
        message.Msg = WM_TIMER;
        message.WParam = static_cast<WPARAM>(e->timerId());
        FOwner.WindowProc(message);
    }

private:
    TStarSocket& FOwner;

public:
    QSocketNotifier Read;
    QSocketNotifier Write;
};

}  // namespace fervane::net
