#pragma once

#include <functional>

namespace fervane::host {

// Turns SIGTERM and SIGINT into a call on the UI thread, through a self-pipe
// watched by the event loop (a signal handler may do nothing else safely).
// A second signal while the first is being handled is folded into it.

// Catches the signals from now on, before there is an event loop: a signal
// that comes during start-up waits in the pipe (and is noted at once in
// TerminationRequested) instead of ending the process on the spot.
void CatchTerminationSignals();

// Calls `handler` from the event loop for each signal, the ones caught
// before it was installed included. Needs the application object.
void OnTerminationRequest(std::function<void()> handler);

// True once a signal came, whether or not its handler has run yet.
bool TerminationRequested();

}  // namespace fervane::host
