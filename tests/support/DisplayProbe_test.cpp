/*
 * Checks which display servers named by the environment are reported as unreachable.
 * UnreachableDisplays takes the environment and a function that tells whether a socket accepts, so
 * the first test can play any set of servers without opening a socket. SocketAccepts is a real
 * probe of that shape, and the second test tries it on a Unix socket in a temporary folder.
 */
#include "support/host/DisplayProbe.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fervane::host {
namespace {

TEST(DisplayProbe, WhatIsTriedAndWhatIsLeftToQt)
{
    struct Row {
        const char* what;
        TDisplayEnvironment environment;  // platform, WAYLAND_DISPLAY, WAYLAND_SOCKET, XDG_RUNTIME_DIR, DISPLAY
        std::set<std::string> listening;  // "@name": in the abstract namespace
        std::string said;                 // empty: go on
    };
    // One server that answers is enough for silence, so with Wayland gone and X there nothing is
    // said. In ":1.0" the screen number is dropped and the socket is X1. Remote, unusual or
    // unreadable X names have no local socket to try and are left to Qt. Where QT_QPA_PLATFORM
    // decides what is tried, it leads the message.
    const Row rows[] = {
        {"compositor gone", {"", "wayland-0", "", "/run/u", ""}, {}, "WAYLAND_DISPLAY=wayland-0"},
        {"compositor there", {"", "wayland-0", "", "/run/u", ""}, {"/run/u/wayland-0"}, ""},
        {"absolute Wayland name", {"", "/tmp/w", "", "/run/u", ""}, {"/tmp/w"}, ""},
        {"relative name without runtime folder", {"", "wayland-0", "", "", ""}, {"/wayland-0", "wayland-0"},
         "WAYLAND_DISPLAY=wayland-0"},
        {"handed-over Wayland socket", {"", "wayland-0", "7", "/run/u", ""}, {}, ""},
        {"X server gone", {"", "", "", "", ":1"}, {}, "DISPLAY=:1"},
        {"X server in the abstract namespace", {"", "", "", "", ":1.0"}, {"@/tmp/.X11-unix/X1"}, ""},
        {"X server by its file", {"", "", "", "", "unix:2"}, {"/tmp/.X11-unix/X2"}, ""},
        {"another X server than the one named", {"", "", "", "", ":3"}, {"/tmp/.X11-unix/X0"}, "DISPLAY=:3"},
        {"remote X display", {"", "", "", "", "localhost:10.0"}, {}, ""},
        {"unusual X display", {"", "", "", "", "/private/tmp/launch/org.x:0"}, {}, ""},
        {"not a display name", {"", "", "", "", "nonsense"}, {}, ""},
        {"both gone", {"", "wayland-1", "", "/run/u", ":0"}, {}, "WAYLAND_DISPLAY=wayland-1, DISPLAY=:0"},
        {"Wayland gone, X there", {"", "wayland-1", "", "/run/u", ":0"}, {"/tmp/.X11-unix/X0"}, ""},
        {"platform without a server", {"offscreen", "wayland-1", "", "/run/u", ":0"}, {}, ""},
        {"platform list with one without a server", {"xcb;vnc", "", "", "", ":0"}, {}, ""},
        {"platform xcb: Wayland does not count", {"xcb", "wayland-0", "", "/run/u", ""}, {"/run/u/wayland-0"},
         "QT_QPA_PLATFORM=xcb, DISPLAY not set"},
        {"platform wayland: its default name", {"wayland", "", "", "/run/u", ":0"}, {"/tmp/.X11-unix/X0"},
         "QT_QPA_PLATFORM=wayland, WAYLAND_DISPLAY not set"},
        {"platform list, both gone", {"wayland-egl;xcb", "w", "", "/run/u", ":0"}, {},
         "QT_QPA_PLATFORM=wayland-egl;xcb, WAYLAND_DISPLAY=w, DISPLAY=:0"},
        {"control characters shown harmlessly", {"", "w\x1b[2J", "", "/run/u", ""}, {}, "WAYLAND_DISPLAY=w?[2J"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Stands in for the probe: a name accepts only if the row lists it, with "@" put before
        // abstract names so that they never match a file of the same path.
        auto accepts = [&row](const std::string& name, bool abstract) {
            return row.listening.count(abstract ? "@" + name : name) > 0;
        };
        EXPECT_EQ(UnreachableDisplays(row.environment, accepts), row.said);
    }
}

TEST(DisplayProbe, SocketAcceptsOnlyWhereAServerListens)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("display")).toStdString();
    EXPECT_FALSE(SocketAccepts(path, false)) << "no file";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed first, since copy adds no terminator; taking at most one byte less than the array
    // keeps the last one zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // Binding creates the socket file, but a connection is refused until listen is called, so the
    // file alone proves nothing.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_FALSE(SocketAccepts(path, false)) << "a file, nobody listening";
    // The kernel completes a connection as long as the backlog has room, so the test never has to
    // call accept.
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(SocketAccepts(path, false));
    EXPECT_FALSE(SocketAccepts(path, true)) << "the abstract name is another";
    ::close(fd);
}

}  // namespace
}  // namespace fervane::host
