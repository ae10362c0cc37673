#pragma once

#include "support/host/DisplayProbe.h"  // SessionBusNamed, SessionBusThere
#include "support/host/Keyring.h"

#include <chrono>
#include <memory>
#include <string>

namespace fervane::host {

// The desktop's secret service over the session bus, its entries under
// `service`. Each call waits at most `bound` for its answer; after one that
// went unanswered the service counts as unavailable for the rest of the run,
// so that a silent service costs the wait once; without a session bus
// (SessionBusThere) every call is unavailable at once. Needs the Qt application
// object. None when the program was built without secret-service support.
std::unique_ptr<TKeyring> MakeDesktopKeyring(const std::string& service,
                                             std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace fervane::host
