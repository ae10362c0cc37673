#pragma once

#include "WatcherStandIn.h"

#include "tests/fixtures/DesktopSession.h"

#include <string>

namespace fervane::app {

// Why the desktop of the tests could not be made (empty when it runs), and
// the panel's watcher on its bus.
extern std::string gDesktopProblem;
extern TWatcherStandIn* gWatcher;

}  // namespace fervane::app

// Skips the test when the desktop could not be made, or fails it under
// FERVANE_REQUIRE_SERVERS=1.
#define FERVANE_NEED_DESKTOP()                                                                  \
    do {                                                                                        \
        if (!::fervane::app::gDesktopProblem.empty()) {                                         \
            if (::fervane::testing::DesktopSession::required())                                 \
                FAIL() << ::fervane::app::gDesktopProblem << " (FERVANE_REQUIRE_SERVERS=1)";    \
            GTEST_SKIP() << ::fervane::app::gDesktopProblem;                                    \
        }                                                                                       \
    } while (false)
