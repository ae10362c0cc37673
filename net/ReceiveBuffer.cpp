/*
 * Keeps received bytes in one fixed block, as a window that Fill extends at its end and Take
 * shortens at its front. Fill makes at most one recv, turns the result into a state and notes
 * whether the socket may hold more; Take makes no system call.
 */
#include "net/ReceiveBuffer.h"

#include "net/SocketFunctions.h"
#include "net/WinsockCodes.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace fervane::net {

TReceiveBuffer::TOutcome TReceiveBuffer::Fill(int fd, const TSocketFunctions& table)
{
    TOutcome outcome;
    if (Full())
        return outcome;
    if (!FData)
        FData = std::make_unique<char[]>(Capacity);
    // What is still waiting moves to the front, so the room is all behind it.
    if (FBegin > 0) {
        std::memmove(FData.get(), FData.get() + FBegin, Size());
        FEnd -= FBegin;
        FBegin = 0;
    }
    const std::size_t room = Capacity - FEnd;
    const ssize_t got = table.recv(fd, FData.get() + FEnd, room, 0);
    if (got > 0) {
        FEnd += static_cast<std::size_t>(got);
        // With 1000 bytes waiting here the room is 64536: a receive of 64536 sets the flag, one of
        // 500 clears it.
        FMayHoldMore = static_cast<std::size_t>(got) == room;
        outcome.State = TFill::Data;
        return outcome;
    }
    const int err = errno;
    FMayHoldMore = false;
    if (got == 0) {
        outcome.State = TFill::Closed;
        return outcome;
    }
    if (err == EINTR) {
        FMayHoldMore = true;  // asked again on the next read
        return outcome;
    }
    const std::uint16_t error = WinsockErrorFromErrno(err);
    if (error == WSAEWOULDBLOCK)
        return outcome;
    outcome.State = TFill::Failed;
    outcome.Error = error;
    // The translation above may have changed errno; the caller gets the receive's own value back.
    errno = err;
    return outcome;
}

std::size_t TReceiveBuffer::Take(char* buffer, std::size_t capacity)
{
    const std::size_t count = std::min(capacity, Size());
    if (count == 0)
        return 0;
    std::memcpy(buffer, FData.get() + FBegin, count);
    FBegin += count;
    // An emptied window returns to the start, so the next Fill has the whole block without moving
    // anything.
    if (FBegin == FEnd)
        FBegin = FEnd = 0;
    return count;
}

void TReceiveBuffer::Clear()
{
    // The block itself is kept for reuse.
    FBegin = FEnd = 0;
    FMayHoldMore = true;
}

}  // namespace fervane::net
