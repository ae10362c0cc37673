/*
 * Holds outgoing bytes in one string, with an offset marking how far the socket has taken them.
 * Append only stores; Write sends from the offset until the queue is empty or the socket refuses,
 * and Writable resumes that and decides whether a notice is due.
 */
#include "net/SendQueue.h"

#include "net/SocketFunctions.h"
#include "net/WinsockCodes.h"

#include <cerrno>

namespace fervane::net {

void TSendQueue::Append(std::string_view bytes)
{
    // Written bytes are dropped once they are half the buffer, so a long
    // message does not make it grow.
    if (FOffset > 0 && FOffset >= FBytes.size() / 2) {
        // With 60 of 100 bytes written, the remaining 40 move to the front; waiting for half keeps
        // these moves rare.
        FBytes.erase(0, FOffset);
        FOffset = 0;
    }
    FBytes.append(bytes);
}

void TSendQueue::Clear()
{
    FBytes.clear();
    FOffset = 0;
}

TSendQueue::TOutcome TSendQueue::Write(int fd, const TSocketFunctions& table)
{
    TOutcome outcome;
    while (FOffset < FBytes.size()) {
        const ssize_t sent = table.send(fd, FBytes.data() + FOffset, FBytes.size() - FOffset, 0);
        if (sent > 0) {
            FOffset += static_cast<std::size_t>(sent);
            outcome.Sent = true;
            continue;
        }
        // A send that returns 0 sets no errno, so it counts as a full socket instead of reading an
        // old code.
        const std::uint16_t error = sent < 0 ? WinsockErrorFromErrno(errno) : WSAEWOULDBLOCK;
        if (error == WSAEWOULDBLOCK) {
            outcome.State = TState::Full;
            return outcome;
        }
        Clear();
        outcome.State = TState::Failed;
        outcome.Error = error;
        return outcome;
    }
    Clear();
    return outcome;
}

TSendQueue::TOutcome TSendQueue::Writable(int fd, const TSocketFunctions& table)
{
    // Noted before Write, since a drained queue no longer shows that it held anything.
    const bool hadQueue = Pending() > 0;
    TOutcome outcome;
    if (hadQueue) {
        outcome = Write(fd, table);
        if (outcome.State != TState::Drained)
            return outcome;
    }
    outcome.NoticeWritable = hadQueue || WriteWanted;
    WriteWanted = false;
    return outcome;
}

}  // namespace fervane::net
