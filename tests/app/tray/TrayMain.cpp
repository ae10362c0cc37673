// The main of the tray tests: their X server and session bus are started
// before the Qt application, since Qt picks its platform and asks the bus for
// a notification area once, when they are first used. The bus-panel tests get
// a watcher on the bus from the start; the docked-icon tests
// (FERVANE_TRAY_EMBEDDED) a bus without one.
#include "TrayDesktop.h"

#include "tests/fixtures/DesktopSession.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace fervane::app {

std::string gDesktopProblem;
TWatcherStandIn* gWatcher = nullptr;

}  // namespace fervane::app

int main(int argc, char** argv)
{
    using fervane::app::gDesktopProblem;
    ::testing::InitGoogleTest(&argc, argv);
    fervane::testing::DesktopSession desktop;
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    if (listing)
        gDesktopProblem = "listing only";
    else if (!fervane::testing::DesktopSession::available())
        gDesktopProblem = "Xvfb or dbus-daemon is not installed";
    else if (desktop.start(&gDesktopProblem))
        desktop.exportEnvironment();
    ::setenv("QT_QPA_PLATFORM", gDesktopProblem.empty() ? "xcb" : "offscreen", 1);
    QApplication app(argc, argv);
    std::unique_ptr<fervane::app::TWatcherStandIn> watcher;
#ifndef FERVANE_TRAY_EMBEDDED
    // The bus panel's watcher, there before the first tray icon asks for it.
    if (gDesktopProblem.empty()) {
        watcher = std::make_unique<fervane::app::TWatcherStandIn>(QString::fromStdString(desktop.busAddress()));
        fervane::app::gWatcher = watcher.get();
    }
#endif
    const int result = RUN_ALL_TESTS();
    fervane::app::gWatcher = nullptr;
    return result;
}
