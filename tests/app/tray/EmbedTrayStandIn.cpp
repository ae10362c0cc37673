/*
 * Plays the panel over a raw xcb connection, apart from the one Qt uses. Arrive creates a window,
 * makes it owner of the screen's tray selection and broadcasts that; DockRequested then drains the
 * events sent to that window, and Leave takes window and connection away. A null FConnection means
 * no panel is present. Arrive overwrites it, so Leave must come between two arrivals.
 */
#include "EmbedTrayStandIn.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace fervane::app {
namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // The 0 lets the server create a name it does not know yet. The reply is malloc'ed by xcb and
    // freed here; a failed request gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace

TEmbedTrayStandIn::~TEmbedTrayStandIn()
{
    Leave();
}

bool TEmbedTrayStandIn::Arrive(const std::string& display)
{
    int screenNumber = 0;
    FDockRequested = false;
    FConnection = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns an object even on failure, and that too has to be released.
    if (xcb_connection_has_error(FConnection)) {
        xcb_disconnect(FConnection);
        FConnection = nullptr;
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
    FWindow = xcb_generate_id(FConnection);
    xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // Screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    const xcb_atom_t selection = Atom(FConnection, selectionName.c_str());
    FOpcode = Atom(FConnection, "_NET_SYSTEM_TRAY_OPCODE");
    xcb_set_selection_owner(FConnection, FWindow, selection, XCB_CURRENT_TIME);

    // The announcement every client of the screen watches for.
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = Atom(FConnection, "MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = FWindow;
    xcb_send_event(FConnection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&manager));
    // Setting the owner brings no answer, so ask who holds the selection now. Waiting for this
    // reply also sends out the requests queued above.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, selection), nullptr);
    const bool owned = owner && owner->owner == FWindow;
    std::free(owner);
    return owned;
}

bool TEmbedTrayStandIn::DockRequested()
{
    constexpr uint32_t kRequestDock = 0;
    while (FConnection && !FDockRequested) {
        xcb_generic_event_t* event = xcb_poll_for_event(FConnection);
        if (!event)
            break;
        // The top bit marks events sent by another client: 161 & 0x7f is 33, a client message.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            FDockRequested = message->type == FOpcode && message->data.data32[1] == kRequestDock;
        }
        std::free(event);
    }
    return FDockRequested;
}

void TEmbedTrayStandIn::Leave()
{
    if (!FConnection)
        return;
    xcb_destroy_window(FConnection, FWindow);
    // Disconnecting does not send what is still queued.
    xcb_flush(FConnection);
    xcb_disconnect(FConnection);
    FConnection = nullptr;
    FWindow = 0;
}

}  // namespace fervane::app
