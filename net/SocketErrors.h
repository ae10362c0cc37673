#pragma once

#include <cstdint>

// The socket failures both mail components report, with the texts their error
// events carry. The numbers are the components' own error codes, which agree
// for every failure but Host_Unreachable (each component maps that one).
namespace fervane::net {

enum class TSocketFailure {
    Winsock_Not_Initialized = 1,
    Network_Down = 2,
    Invalid_Address = 3,
    Internal_Error = 4,
    General_Winsock_Error = 5,
    Connection_Aborted = 6,
    Connection_Reset = 7,
    Timed_Out = 8,
    Out_Of_Sockets = 9,
    Network_Unreachable = 10,
    Address_Not_Available = 11,
    Connection_Refused = 12,
    Unknown_Error = 15,
    Resolution_Error = 16,
    Host_Unreachable = 18,
};

struct TSocketFailureText {
    TSocketFailure Failure = TSocketFailure::Unknown_Error;
    const char* Text = "";
};

// The failure and its text for a non-zero Winsock error number.
TSocketFailureText ClassifySocketError(std::uint32_t code);

}  // namespace fervane::net
