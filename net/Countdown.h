#pragma once

// The countdown of a socket in whole seconds, ticked by a one-second timer of
// the socket's notification object: a plain limit (lookup, connect) or the
// inactivity countdown, which activity restarts from its full length.

class QObject;

namespace fervane::net {

class TCountdown {
public:
    explicit TCountdown(QObject& clock) : FClock(clock) {}
    TCountdown(const TCountdown&) = delete;
    TCountdown& operator=(const TCountdown&) = delete;

    // A plain limit of `seconds` from now (0 or less: none); stops any other.
    void Start(int seconds);
    // The inactivity countdown afresh from now, so the peer gets whole seconds;
    // nothing when `seconds` is 0 or less.
    void ArmIdle(int seconds);
    void Stop();
    bool IdleArmed() const { return FIdle; }
    // One tick of a timer; true when it was ours and the countdown ran out.
    bool Tick(int timerId);
    int TimerId() const { return FTimerId; }

private:
    QObject& FClock;
    int FLeft = 0;
    int FTimerId = 0;
    bool FIdle = false;
};

}  // namespace fervane::net
