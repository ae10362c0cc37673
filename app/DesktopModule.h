#pragma once

#include <memory>

namespace fervane::host {
class TKeyring;
}

// The desktop part of the program lives in a module of its own beside the
// program (built from the same sources), so that a run without windows never
// loads a window system's libraries: it is loaded only when a run shows
// windows, or when a password is to be read from the desktop's keyring.
namespace fervane::app {

// Hands a run with windows over to the desktop part; its exit code. When the
// part cannot be loaded, says why on standard error and ends (kExitSettings).
int RunDesktopModule(int argc, char** argv);

// The desktop's secret service, the module loaded at its first use; a
// module that cannot be loaded answers as an unavailable keyring.
std::unique_ptr<host::TKeyring> MakeModuleKeyring();

}  // namespace fervane::app
