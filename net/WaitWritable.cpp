#include "net/StarSocket.h"

#include "net/NotifyWindow.h"
#include "support/host/EventLoop.h"

namespace fervane::net {

// Kept apart from the rest of the socket: the one place that waits in the
// event loop, for the last caller that still needs it.
void TStarSocket::WaitWritable()
{
    if (SocketHandle == INVALID_SOCKET)
        return;
    if (!FConnecting) {
        FSendQueue.WriteWanted = true;
        TNotifyWindow::Enable(FNotifyWindow->Write, true);
    }
    host::WaitMessage();
}

}  // namespace fervane::net
