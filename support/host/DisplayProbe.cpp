/*
 * Finds out whether a display server or the D-Bus session bus can be reached, before a library
 * tries and fails. DisplayEnvironment collects the variables, and UnreachableDisplays works out
 * which platforms would be tried and tests their sockets through the probe it is given;
 * SocketAccepts is such a probe. An empty answer means there is nothing to report, otherwise the
 * text names the settings that led nowhere. The session bus check stands apart and looks only at
 * whether the socket file exists.
 */
#include "support/host/DisplayProbe.h"

#include "support/host/Convert.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace fervane::host {
namespace {

// An unset variable and an empty one give the same result, and the code below treats them alike.
std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// LeftToQt means that no verdict is possible here. UnreachableDisplays treats it like Reached, so
// a doubtful case is never reported as unreachable.
enum class TReach { Reached, NotReached, LeftToQt };

TReach ReachWayland(const TDisplayEnvironment& environment, const TSocketProbe& accepts)
{
    // This variable hands over a connection that is already open, so there is no socket name to
    // test.
    if (!environment.waylandSocket.empty())
        return TReach::LeftToQt;
    // The client library's own default name.
    const std::string name = environment.waylandDisplay.empty() ? "wayland-0" : environment.waylandDisplay;
    // An absolute name is used as it is; any other is looked up in the runtime folder.
    if (name.front() == '/')
        return accepts(name, false) ? TReach::Reached : TReach::NotReached;
    if (environment.runtimeDir.empty())
        return TReach::NotReached;  // a relative name needs the runtime folder
    return accepts(environment.runtimeDir + "/" + name, false) ? TReach::Reached : TReach::NotReached;
}

TReach ReachX11(const std::string& display, const TSocketProbe& accepts)
{
    if (display.empty())
        return TReach::NotReached;
    // Splits host, display and screen: ":0.1" has an empty host and the number "0", which leads to
    // /tmp/.X11-unix/X0. The last colon counts, since a host may contain colons itself.
    const std::size_t colon = display.rfind(':');
    if (display.front() == '/' || colon == std::string::npos)
        return TReach::LeftToQt;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return TReach::LeftToQt;  // over the network: only Qt can tell
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    // Anything but one to nine digits is not a plain display number, and Qt is left to judge it.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return TReach::LeftToQt;
    const std::string socket = "/tmp/.X11-unix/X" + number;
    // A server may listen on the abstract name, the file or both, so either one is enough.
    return accepts(socket, true) || accepts(socket, false) ? TReach::Reached : TReach::NotReached;
}

// The socket of the session bus, when it is one that can be checked.
bool SocketThere(std::string& path)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return false;
        path = std::string(runtime) + "/bus";
    } else if (std::string_view(address).substr(0, 10) == "unix:path=") {
        // Skips the ten characters of "unix:path=" and drops further options after a comma:
        // "unix:path=/run/user/1000/bus,guid=ab" leaves "/run/user/1000/bus".
        path = std::string(address + 10);
        path = path.substr(0, path.find(','));
    } else {
        return true;  // another kind of address: the library finds out
    }
    struct stat st;
    // Tests only that the path exists; no connection is made, so a socket file left behind by a
    // dead bus also counts.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TDisplayEnvironment DisplayEnvironment()
{
    TDisplayEnvironment environment;
    environment.platform = Variable("QT_QPA_PLATFORM");
    environment.waylandDisplay = Variable("WAYLAND_DISPLAY");
    environment.waylandSocket = Variable("WAYLAND_SOCKET");
    environment.runtimeDir = Variable("XDG_RUNTIME_DIR");
    environment.x11Display = Variable("DISPLAY");
    return environment;
}

bool SocketAccepts(const std::string& name, bool abstract)
{
    // Zeroed so that an abstract name gets its leading null byte and a path its terminating one
    // without further writes.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // Equality is refused too, which keeps one byte free for the terminator of a path.
    if (name.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    // The length must be exact for an abstract name, where each counted byte is part of the name.
    // A path counts its terminator instead: for the 17 characters of /tmp/.X11-unix/X0 both forms
    // add 18 to the offset of sun_path.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
    // Non-blocking, so a server that does not respond cannot hold up the caller.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A full backlog still means a server is there.
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                          errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    // The result was fixed before the close, which may overwrite errno.
    return accepted;
}

std::string UnreachableDisplays(const TDisplayEnvironment& environment, const TSocketProbe& accepts)
{
    // The platforms Qt would try, in its order: those the user named, else
    // the ones whose display variable is set.
    enum class TKind { Wayland, X11 };
    std::vector<TKind> kinds;
    if (!environment.platform.empty()) {
        std::size_t start = 0;
        // Runs up to and including the size, so the last entry is handled even when it is empty.
        // Empty entries are skipped, and the step past the end stops the loop.
        while (start <= environment.platform.size()) {
            std::size_t end = environment.platform.find(';', start);
            if (end == std::string::npos)
                end = environment.platform.size();
            const std::string entry = environment.platform.substr(start, end - start);
            // Options after a colon are cut off, and the prefix test below also takes in names
            // such as "wayland-egl".
            const std::string name = entry.substr(0, entry.find(':'));
            if (name == "xcb")
                kinds.push_back(TKind::X11);
            else if (name.rfind("wayland", 0) == 0)
                kinds.push_back(TKind::Wayland);
            else if (!name.empty())
                return {};  // offscreen, vnc, eglfs, ...: no display server to reach
            start = end + 1;
        }
    } else {
        if (!environment.waylandDisplay.empty())
            kinds.push_back(TKind::Wayland);
        if (!environment.x11Display.empty())
            kinds.push_back(TKind::X11);
    }
    // Neither a platform nor a display variable is set, or the list held only empty entries: there
    // is nothing to test.
    if (kinds.empty())
        return {};

    std::string tried = environment.platform.empty() ? "" : "QT_QPA_PLATFORM=" + Printable(environment.platform);
    auto note = [&tried](const std::string& text) {
        if (tried.find(text) != std::string::npos)
            return;
        tried += (tried.empty() ? "" : ", ") + text;
    };
    for (TKind kind : kinds) {
        const TReach reach = kind == TKind::Wayland ? ReachWayland(environment, accepts)
                                                    : ReachX11(environment.x11Display, accepts);
        // One platform that is reached, or that only Qt can judge, is enough to report nothing.
        // The notes matter only when every candidate fails.
        if (reach != TReach::NotReached)
            return {};
        if (kind == TKind::Wayland)
            note(environment.waylandDisplay.empty() ? "WAYLAND_DISPLAY not set"
                                                    : "WAYLAND_DISPLAY=" + Printable(environment.waylandDisplay));
        else
            note(environment.x11Display.empty() ? "DISPLAY not set" : "DISPLAY=" + Printable(environment.x11Display));
    }
    return tried;
}

bool SessionBusNamed()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string path;
    // An address that is set counts even if its socket is gone. Without one, the default socket in
    // the runtime folder has to exist.
    return (address && *address) || SocketThere(path);
}

// Stricter than SessionBusNamed for "unix:path=" addresses, whose socket must exist. Other kinds
// of address pass unchecked.
bool SessionBusThere()
{
    std::string path;
    return SocketThere(path);
}

}  // namespace fervane::host
