#pragma once

#include <functional>
#include <string>

// Whether the display the window system platform would use can be reached,
// told before the application object exists: Qt aborts the process when it
// cannot open one.
namespace fervane::host {

// The variables that choose and name the display.
struct TDisplayEnvironment {
    std::string platform;        // QT_QPA_PLATFORM
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string waylandSocket;   // WAYLAND_SOCKET (a connection handed over)
    std::string runtimeDir;      // XDG_RUNTIME_DIR
    std::string x11Display;      // DISPLAY
};

TDisplayEnvironment DisplayEnvironment();

// Tells whether a local socket accepts connections; `abstract`: the name is
// in the abstract namespace (as X servers on Linux also listen).
using TSocketProbe = std::function<bool(const std::string& name, bool abstract)>;
bool SocketAccepts(const std::string& name, bool abstract);

// Empty when a display can be reached, or when the check is better left to
// Qt (a platform without a display server, a remote or unusual DISPLAY, a
// handed-over Wayland socket). Otherwise what was tried, for the user:
// "WAYLAND_DISPLAY=wayland-0, DISPLAY=:1".
std::string UnreachableDisplays(const TDisplayEnvironment& environment,
                                const TSocketProbe& accepts = SocketAccepts);

}  // namespace fervane::host
