#pragma once

#include <functional>

namespace fervane::host {

// Turns SIGTERM and SIGINT into a call on the UI thread, through a self-pipe
// watched by the event loop (a signal handler may do nothing else safely).
// A second signal while the first is being handled is folded into it.
void OnTerminationRequest(std::function<void()> handler);

}  // namespace fervane::host
