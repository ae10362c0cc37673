#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace fervane::net {

// One endpoint to connect to (IPv4 or IPv6, port included; or a Unix
// socket's path).
struct TSocketAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    int Family() const { return Storage.ss_family; }
};

// Parses a numeric IPv4 (the forms inet_addr takes) or IPv6 address, with or
// without brackets around IPv6.
bool ParseNumericAddress(std::string_view text, TSocketAddress& out);

// The full path of a Unix socket ("/run/x/lmtp"): false for anything else,
// and for a path longer than a socket address holds.
bool ParseSocketPath(std::string_view text, TSocketAddress& out);

// INADDR_NONE: what a text that is no address gives; a connect to it fails.
TSocketAddress NoAddress();

// Nothing for a Unix socket.
void SetPort(TSocketAddress& address, std::uint16_t port);

// The address as numeric text (a Unix socket's path); empty when it cannot
// be written.
std::string NumericText(const TSocketAddress& address);

}  // namespace fervane::net
