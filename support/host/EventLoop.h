#pragma once

// The program's only loop is Qt's event loop. Every wait in the delivery cycle
// and in the mail components goes through these two calls.
namespace fervane::host {

// Handles every event queued now (socket notices, timer ticks, clicks) on the
// calling thread, then returns without waiting.
void ProcessMessages();

// Blocks until at least one event arrives, then handles what is queued. Waits
// use this so that the CPU is idle while a server is slow.
void WaitMessage();

// WaitMessage with an upper bound: returns after at most `ms` milliseconds even
// when nothing arrived.
void WaitMessageFor(int ms);

}  // namespace fervane::host
