#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace fervane::net {

// One endpoint to connect to (IPv4 or IPv6, port included).
struct TSocketAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    int Family() const { return Storage.ss_family; }
};

// Parses a numeric IPv4 (the forms inet_addr takes) or IPv6 address, with or
// without brackets around IPv6.
bool ParseNumericAddress(std::string_view text, TSocketAddress& out);

// INADDR_NONE: what a text that is no address gives; a connect to it fails.
TSocketAddress NoAddress();

void SetPort(TSocketAddress& address, std::uint16_t port);

// The address as numeric text; empty when it cannot be written.
std::string NumericText(const TSocketAddress& address);

}  // namespace fervane::net
