/*
 * Carries a worker thread's one "finished" notice into a Qt event loop through an event
 * descriptor. Open comes first, Raise writes to the descriptor, and Watch has a notifier call
 * onRaised_.
 */
#include "net/WorkerSignal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fervane::net {

TWorkerSignal::~TWorkerSignal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TWorkerSignal::Open()
{
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0;
}

void TWorkerSignal::Raise() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

TWorkerWatch::TWorkerWatch(std::function<void()> onRaised) : onRaised_(std::move(onRaised))
{
    notifier_.setEnabled(false);
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] {
        // Nothing reads the counter back, so the descriptor stays readable and would fire again
        // without this.
        notifier_.setEnabled(false);
        if (onRaised_)
            onRaised_();
    });
}

void TWorkerWatch::Watch(const TWorkerSignal& signal)
{
    notifier_.setEnabled(false);
    notifier_.setSocket(signal.Descriptor());
    notifier_.setEnabled(true);
}

void TWorkerWatch::Forget()
{
    notifier_.setEnabled(false);
    notifier_.setSocket(-1);
}

}  // namespace fervane::net
