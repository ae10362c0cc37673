/*
 * Counts whole seconds down on a one-second timer of a QObject, whose timer ids the owner hands to
 * Tick.
 */
#include "net/Countdown.h"

#include <QObject>

namespace fervane::net {

void TCountdown::Start(int seconds)
{
    Stop();
    if (seconds <= 0)
        return;
    FLeft = seconds;
    FTimerId = FClock.startTimer(1000);
}

void TCountdown::ArmIdle(int seconds)
{
    if (seconds <= 0)
        return;
    if (FTimerId != 0)
        FClock.killTimer(FTimerId);
    FTimerId = FClock.startTimer(1000);
    FLeft = seconds;
    FIdle = true;
}

void TCountdown::Stop()
{
    if (FTimerId != 0)
        FClock.killTimer(FTimerId);
    FTimerId = 0;
    FIdle = false;
}

bool TCountdown::Tick(int timerId)
{
    if (FTimerId == 0 || timerId != FTimerId)
        return false;
    // Start(2) gives false, then true; the timer keeps running after that until Stop.
    return --FLeft <= 0;
}

}  // namespace fervane::net
