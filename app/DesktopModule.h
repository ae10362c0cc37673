#pragma once

#include <memory>

namespace fervane::host {
class TKeyring;
}

// The desktop part of the program lives in a module of its own beside the
// program (built from the same sources), so that a run without windows never
// loads a window system's libraries: it is loaded only when a run shows
// windows. The desktop's keyring (over the session bus) is a small module of
// its own, loaded when a run first asks it something.
namespace fervane::app {

// Hands a run with windows over to the desktop part; its exit code. When the
// part cannot be loaded, says why on standard error and ends (kExitSettings).
int RunDesktopModule(int argc, char** argv);

// The desktop's secret service, its module loaded at the first question; a
// module that cannot be loaded answers as an unavailable keyring.
std::unique_ptr<host::TKeyring> MakeModuleKeyring();

}  // namespace fervane::app
