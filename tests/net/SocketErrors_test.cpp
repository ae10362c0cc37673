/*
 * Checks the template that turns a numeric socket error into a failure member and a log text. The
 * test passes its own enum as the template argument, so the lookup works by member name and needs
 * neither component's enum. One loop runs each row's code through the lookup and compares both
 * halves of the result.
 */
#include "net/SocketErrors.h"

#include <gtest/gtest.h>

#include <string>

namespace fervane::net {
namespace {

// The members the table names, numbered apart from both components' enums.
enum class F {
    // Counting starts at 100, so a result left at zero equals no member and fails the comparison.
    Unknown_Error = 100, Winsock_Not_Initialized, Network_Down, Invalid_Address, Internal_Error,
    General_Winsock_Error, Connection_Aborted, Connection_Reset, Timed_Out, Out_Of_Sockets,
    Network_Unreachable, Address_Not_Available, Connection_Refused, Resolution_Error, Host_Unreachable,
};

// Both mail components report socket failures from this table; the texts are
// what users see in the log.
TEST(SocketErrors, CodesMapToFailureAndText)
{
    const struct {
        // Full 32 bits, so the last row reaches the lookup uncut: 0x10000 + 10061 is 75597, and
        // its low 16 bits alone would read as 10061, a refused connection.
        std::uint32_t code;
        F failure;
        const char* text;
    } rows[] = {
        {10093, F::Winsock_Not_Initialized, "Winsock not initialized"},
        {10050, F::Network_Down, "Network down"},
        {10013, F::Invalid_Address, "Invalid address specified"},
        {10022, F::Internal_Error, "Unexpected internal error in component"},
        {10058, F::Internal_Error, "Unexpected internal error in component"},
        {10055, F::General_Winsock_Error, "General Winsock Error"},
        {10053, F::Connection_Aborted, "Connection aborted due to timeout or other failure"},
        {10054, F::Connection_Reset, "Connection reset by remote side"},
        {10060, F::Timed_Out, "timeout"},
        {10024, F::Out_Of_Sockets, "Out of sockets"},
        {10051, F::Network_Unreachable, "Network unreachable"},
        {10049, F::Address_Not_Available, "Address not available"},
        {10061, F::Connection_Refused, "Connection Refused"},
        {11001, F::Resolution_Error, "Address resolution error"},
        {11004, F::Resolution_Error, "Address resolution error"},
        {10065, F::Host_Unreachable, "Host Unreachable"},
        // Codes no table knows, the unmapped errno among them.
        {10000, F::Unknown_Error, "Unknown Error"},
        {10035, F::Unknown_Error, "Unknown Error"},
        {0x10000 + 10061, F::Unknown_Error, "Unknown Error"},
    };
    for (const auto& row : rows) {
        const TSocketErrorOf<F> got = ClassifySocketError<F>(row.code);
        EXPECT_EQ(got.Code, row.failure) << row.code;
        // Made a std::string so that characters are compared, not pointers.
        EXPECT_EQ(std::string(got.Text), row.text) << row.code;
    }
}

}  // namespace
}  // namespace fervane::net
