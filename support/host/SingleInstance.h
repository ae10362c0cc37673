#pragma once

#include <string>

namespace fervane::host {

// The objects a running copy holds, each announced by a lock of its own. A
// copy counts as running only when all four are held by another process.
enum class InstanceObject { Application, MainWindow, SetupObject, MailboxDialog };

// The per-home locks of one copy of the program. Locks live in the runtime
// folder ($XDG_RUNTIME_DIR, else the program home) and are named after the
// program home, so copies with different homes do not see each other.
class SingleInstance {
public:
    // `home` is the program home; `title` the application title, which the
    // application lock's name carries.
    SingleInstance(const std::string& home, const std::string& title);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another process holds all four locks.
    bool IsAlreadyRunning() const;

    // Takes the lock of one object; held until this object is destroyed.
    // Returns false when it cannot be taken.
    bool Hold(InstanceObject object);

    std::string LockPath(InstanceObject object) const;

private:
    std::string folder_;
    std::string prefix_;
    std::string titleTag_;
    int fds_[4] = {-1, -1, -1, -1};
};

}  // namespace fervane::host
