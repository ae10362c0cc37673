#pragma once

// A stand-in for a panel that docks tray icons as small windows: it owns the
// screen's tray selection on the test's X server and announces itself the way
// a panel does, on its own X connection. Leaving destroys its window, as a
// panel that quits or crashes does.
#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace fervane::app {

class TEmbedTrayStandIn {
public:
    TEmbedTrayStandIn() = default;
    ~TEmbedTrayStandIn();
    TEmbedTrayStandIn(const TEmbedTrayStandIn&) = delete;
    TEmbedTrayStandIn& operator=(const TEmbedTrayStandIn&) = delete;

    // Takes the selection on `display`; false when it cannot.
    bool Arrive(const std::string& display);
    void Leave();
    // Reads what came to the panel so far; true once an icon asked to be
    // docked (returns at once: the caller waits).
    bool DockRequested();

private:
    xcb_connection_t* FConnection = nullptr;
    uint32_t FWindow = 0;
    uint32_t FOpcode = 0;
    bool FDockRequested = false;
};

}  // namespace fervane::app
