#pragma once

#include <string>

namespace fervane::host {

// The objects a running copy holds, each announced by a lock of its own. The
// application lock, taken first, decides which of two copies runs.
enum class InstanceObject { Application, MainWindow, SetupObject, MailboxDialog };

// The per-home locks of one copy of the program. Locks live in the program
// home itself (never in a per-session folder such as $XDG_RUNTIME_DIR, so a
// desktop copy and a cron copy of one home see each other) and are named
// after the home's canonical path.
class SingleInstance {
public:
    // `home` is the program home; `title` the application title, which the
    // application lock's name carries.
    SingleInstance(const std::string& home, const std::string& title);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class HoldResult { Held, HeldElsewhere, Unavailable };

    // Takes the lock of one object at once (never waits); held until this
    // object is destroyed. HeldElsewhere: another process holds it;
    // Unavailable: the lock file cannot be made (a read-only home).
    HoldResult Take(InstanceObject object);
    // Take, true when held.
    bool Hold(InstanceObject object) { return Take(object) == HoldResult::Held; }

    std::string LockPath(InstanceObject object) const;

private:
    std::string folder_;
    std::string prefix_;
    std::string titleTag_;
    int fds_[4] = {-1, -1, -1, -1};
};

}  // namespace fervane::host
