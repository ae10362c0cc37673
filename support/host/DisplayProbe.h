#pragma once

#include <functional>
#include <string>

// Whether the display the window system platform would use can be reached,
// told before the application object exists: Qt aborts the process when it
// cannot open one; and whether the session has a bus (for the keyring).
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

// Whether the run belongs to a desktop session: a session bus address is
// given, or the user's session has its bus under XDG_RUNTIME_DIR.
bool SessionBusNamed();
// Whether that bus can be asked at all: an address naming a socket that is
// not there (a session that ended) counts as none.
bool SessionBusThere();

}  // namespace fervane::host
