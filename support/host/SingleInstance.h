#pragma once

#include <string>

namespace fervane::host {

// The objects a running copy holds, each announced by a lock of its own. The
// application lock, taken first, decides which of two copies runs.
enum class TInstanceObject { Application, MainWindow, SetupObject, MailboxDialog };

// The per-home locks of one copy of the program. Locks live in the program
// home itself (never in a per-session folder such as $XDG_RUNTIME_DIR, so a
// desktop copy and a cron copy of one home see each other) and are named
// after the home's canonical path.
class TSingleInstance {
public:
    // `home` is the program home; `title` the application title, which the
    // application lock's name carries.
    TSingleInstance(const std::string& home, const std::string& title);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    enum class THoldResult { Held, HeldElsewhere, Unavailable };

    // Takes the lock of one object at once (never waits); held until this
    // object is destroyed. HeldElsewhere: another process holds it;
    // Unavailable: the lock file cannot be made (a read-only home).
    THoldResult Take(TInstanceObject object);
    // Take, true when held.
    bool Hold(TInstanceObject object) { return Take(object) == THoldResult::Held; }

    std::string LockPath(TInstanceObject object) const;
    // Where the running copy listens for the requests of later ones
    // (host/InstanceChannel).
    std::string ChannelPath() const { return prefix_ + "channel.sock"; }

private:
    std::string folder_;
    std::string prefix_;
    std::string titleTag_;
    int fds_[4] = {-1, -1, -1, -1};
};

}  // namespace fervane::host
