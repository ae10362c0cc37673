#pragma once

#include <functional>
#include <memory>
#include <string>

class QCoreApplication;

namespace fervane::host {
class TKeyring;
}
namespace fervane::mailboxes {
class TSetupForm;
}

namespace fervane::app {

class TQuorForm;

// Called with the main form once it and the setup object exist, before
// Launch: a test program drives a real run through it.
using TStartHook = std::function<void(TQuorForm& form)>;

// The main window of a run over its form; destroying it ends what it made.
class TDesktopWindow {
public:
    virtual ~TDesktopWindow() = default;
    // The settings object with its dialog over this window, hooked into the
    // form (its Setup and About commands).
    virtual std::unique_ptr<mailboxes::TSetupForm> MakeSetup() = 0;
    // Later starts asking at `channelPath` bring the window to the front;
    // an empty path: no longer.
    virtual void AnswerLaterStarts(const std::string& channelPath) = 0;
    virtual void Show() = 0;
};

// What a run with windows adds to the program: the application object of a
// window system, the main window, the setup dialog and the answers to later
// starts. The desktop part of the program provides it (DesktopParts); a run
// without windows needs none of it and loads none of it.
class TDesktopParts {
public:
    virtual ~TDesktopParts() = default;
    virtual std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) const = 0;
    // A message box of the start-up (no main window yet).
    virtual int ShowMessage(const std::string& text, int flags) const = 0;
    // The desktop's secret service.
    virtual std::unique_ptr<host::TKeyring> MakeKeyring() const = 0;
    // The main window over `form`, not shown yet.
    virtual std::unique_ptr<TDesktopWindow> MakeWindow(TQuorForm& form) const = 0;
};

// Runs the program: command line, single-instance check, windows, message loop.
// Returns the process exit code. Without `desktop` a run with windows loads
// the desktop part of the program first (DesktopModule) and hands over to it.
int RunProgram(int argc, char** argv, const TStartHook& started = {}, const TDesktopParts* desktop = nullptr);

}  // namespace fervane::app
