/*
 * Maps a Winsock error number to a failure code and the fixed text that goes with it, without
 * keeping state, so that equal numbers give equal results.
 */
#include "net/SocketErrors.h"

namespace fervane::net {

TSocketFailureText ClassifySocketError(std::uint32_t code)
{
    using F = TSocketFailure;
    switch (code) {
    case 10093: return {F::Winsock_Not_Initialized, "Winsock not initialized"};
    case 10050: return {F::Network_Down, "Network down"};
    case 10013: return {F::Invalid_Address, "Invalid address specified"};
    // These twelve numbers give one identical result: 10038 and 10057 cannot be told apart
    // afterwards, so a caller that needs the number must keep it.
    case 10004: case 10014: case 10022: case 10036: case 10038: case 10040:
    case 10045: case 10047: case 10048: case 10056: case 10057: case 10058:
        return {F::Internal_Error, "Unexpected internal error in component"};
    case 10052: case 10055: return {F::General_Winsock_Error, "General Winsock Error"};
    case 10053: return {F::Connection_Aborted, "Connection aborted due to timeout or other failure"};
    case 10054: return {F::Connection_Reset, "Connection reset by remote side"};
    case 10060: return {F::Timed_Out, "timeout"};
    case 10024: return {F::Out_Of_Sockets, "Out of sockets"};
    case 10051: return {F::Network_Unreachable, "Network unreachable"};
    case 10049: return {F::Address_Not_Available, "Address not available"};
    case 10061: return {F::Connection_Refused, "Connection Refused"};
    case 11001: case 11002: case 11003: case 11004: return {F::Resolution_Error, "Address resolution error"};
    case 10065: return {F::Host_Unreachable, "Host Unreachable"};
    // Catches each number not listed above, 0 included, so the function returns a filled pair for
    // whatever it is given.
    default: return {F::Unknown_Error, "Unknown Error"};
    }
}

}  // namespace fervane::net
