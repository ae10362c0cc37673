#pragma once

#include <QSocketNotifier>

#include <functional>

namespace fervane::net {

// The "finished" of a worker thread: an event descriptor the worker raises
// once. It lives in the state the worker shares with its owner, so whoever
// lets go last closes it.
class TWorkerSignal {
public:
    TWorkerSignal() = default;
    ~TWorkerSignal();
    TWorkerSignal(const TWorkerSignal&) = delete;
    TWorkerSignal& operator=(const TWorkerSignal&) = delete;

    // False (errno set) when no descriptor could be made.
    bool Open();
    // From the worker, once its results are written.
    void Raise() const;
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

// Runs OnRaised in the owner's event loop when the watched signal is raised;
// Forget stops watching, so a late raise reports nothing.
class TWorkerWatch {
public:
    explicit TWorkerWatch(std::function<void()> onRaised);
    void Watch(const TWorkerSignal& signal);
    void Forget();

private:
    std::function<void()> onRaised_;
    QSocketNotifier notifier_{QSocketNotifier::Read};
};

}  // namespace fervane::net
