#pragma once

#include <cstdint>

// The socket part of the mail components' error tables: which of their error
// codes a Winsock error number is reported as, and the text its event
// carries. E is the component's error enum; the members named here exist in
// both (with their own values).
namespace fervane::net {

template <typename E>
struct TSocketErrorOf {
    E Code;
    const char* Text;
};

template <typename E>
TSocketErrorOf<E> ClassifySocketError(std::uint32_t code)
{
    switch (code) {
    case 10093: return {E::Winsock_Not_Initialized, "Winsock not initialized"};
    case 10050: return {E::Network_Down, "Network down"};
    case 10013: return {E::Invalid_Address, "Invalid address specified"};
    case 10004: case 10014: case 10022: case 10036: case 10038: case 10040:
    case 10045: case 10047: case 10048: case 10056: case 10057: case 10058:
        return {E::Internal_Error, "Unexpected internal error in component"};
    case 10052: case 10055: return {E::General_Winsock_Error, "General Winsock Error"};
    case 10053: return {E::Connection_Aborted, "Connection aborted due to timeout or other failure"};
    case 10054: return {E::Connection_Reset, "Connection reset by remote side"};
    case 10060: return {E::Timed_Out, "timeout"};
    case 10024: return {E::Out_Of_Sockets, "Out of sockets"};
    case 10051: return {E::Network_Unreachable, "Network unreachable"};
    case 10049: return {E::Address_Not_Available, "Address not available"};
    case 10061: return {E::Connection_Refused, "Connection Refused"};
    case 11001: case 11002: case 11003: case 11004: return {E::Resolution_Error, "Address resolution error"};
    case 10065: return {E::Host_Unreachable, "Host Unreachable"};
    default: return {E::Unknown_Error, "Unknown Error"};
    }
}

}  // namespace fervane::net
