#pragma once

#include "WatcherStandIn.h"

#include <string>

namespace fervane::app {

// Why the desktop of the tests could not be made (empty when it runs), and
// the panel's watcher on its bus.
extern std::string gDesktopProblem;
extern TWatcherStandIn* gWatcher;

}  // namespace fervane::app
