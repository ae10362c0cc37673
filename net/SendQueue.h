#pragma once

// The bytes a socket has taken for sending but not yet written, and the rule
// for when its owner hears that the socket can take more (FD_WRITE): after
// queued bytes have drained, or after a send was refused for lack of room.
//
// Writes go through the owner's socket-functions table: one send per round,
// until the socket is full (the owner then waits for writability) or the
// queue is empty. Bytes leave in the order they were appended.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fervane::net {

struct TSocketFunctions;

class TSendQueue {
public:
    enum class TState { Drained, Full, Failed };
    struct TOutcome {
        TState State = TState::Drained;
        bool Sent = false;          // at least one byte went out
        std::uint16_t Error = 0;    // Failed: the Winsock code
        bool NoticeWritable = false; // Writable(): FD_WRITE is owed
    };

    // How much plain text may wait before senders are asked to try later.
    static constexpr std::size_t Bound = 256 * 1024;

    void Append(std::string_view bytes);
    std::size_t Pending() const { return FBytes.size() - FOffset; }
    bool OverBound() const { return Pending() > Bound; }
    void Clear();

    // Writes until the socket is full or the queue is empty. Failed drops the
    // queue.
    TOutcome Write(int fd, const TSocketFunctions& table);
    // The socket has become writable: writes what is queued and says whether
    // the owner is owed an FD_WRITE notice (the queue drained, or a refused
    // send waits for room).
    TOutcome Writable(int fd, const TSocketFunctions& table);

    // A send was refused for lack of room; FD_WRITE follows when room comes.
    bool WriteWanted = false;

private:
    std::string FBytes;
    std::size_t FOffset = 0;
};

}  // namespace fervane::net
