#pragma once

// The bytes a socket has read from the connection but its owner has not yet
// taken. When the socket becomes readable one receive takes what is there
// (up to the free room), so a reply costs one call however the owner reads
// it; the owner's reads are served from here.
//
// A receive that came back short took everything that was waiting at that
// moment: until readiness is reported again, nothing more is asked of the
// socket. A receive that filled the room may have left bytes behind; the next
// read once the buffer is empty asks the socket again.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fervane::net {

struct TSocketFunctions;

class TReceiveBuffer {
public:
    enum class TFill { Data, Nothing, Closed, Failed };
    struct TOutcome {
        TFill State = TFill::Nothing;
        std::uint16_t Error = 0;  // Failed: the Winsock code
    };

    // At most this much waits here; at the bound the owner stops watching the
    // socket until bytes are taken.
    static constexpr std::size_t Capacity = 64 * 1024;

    // One receive into the free room. Data: bytes were added; Nothing: none
    // waited (or there is no room); Closed: the peer's orderly close; Failed:
    // the connection broke.
    TOutcome Fill(int fd, const TSocketFunctions& table);
    // Copies up to `capacity` bytes out; returns how many.
    std::size_t Take(char* buffer, std::size_t capacity);

    std::size_t Size() const { return FEnd - FBegin; }
    bool Full() const { return Size() >= Capacity; }
    // The socket may hold bytes that no receive has taken yet.
    bool MayHoldMore() const { return FMayHoldMore; }
    void Clear();

private:
    std::unique_ptr<char[]> FData;  // Capacity bytes once the first receive needs them
    std::size_t FBegin = 0;         // the bytes not yet taken: [FBegin, FEnd)
    std::size_t FEnd = 0;
    bool FMayHoldMore = true;
};

}  // namespace fervane::net
