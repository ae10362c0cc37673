#pragma once

// The server side of the session fuzz targets: the component's next socket()
// is one end of a socket pair (its connect always succeeds) and the target
// plays the server on the other end, with the fuzz input as everything the
// server says.

#include <string>
#include <string_view>
#include <vector>

namespace fervane::fuzz {

// For LLVMFuzzerInitialize: an event loop and the socket provider above.
void InstallSessionPeer(int* argc, char*** argv);

// A new socket pair: the client end goes to the component's next socket(),
// the server end (non-blocking) is returned.
int NewSessionPeer();

// Writes the pieces in turn (what the component does not take is dropped),
// letting the event loop run between them, then ends the server's side and
// runs the loop until `done` is set (bounded in rounds and time). What the
// component sent is appended to `sent`.
void PlaySession(int server, const std::vector<std::string_view>& pieces, const int& done, std::string& sent);

// Appends what the component has sent so far and not yet read.
void Drain(int server, std::string& sent);

}  // namespace fervane::fuzz
