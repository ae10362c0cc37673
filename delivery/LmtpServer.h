#pragma once

#include <cstdint>
#include <string>

namespace fervane::delivery {

// Where an LMTP server is, as "LMTP Server" names it: a host and its port
// ("host:port", "[address]:port"), or the full path of a Unix socket (Port 0).
struct TLmtpAddress {
    std::string Host;
    std::uint16_t Port = 0;
};

// The mailbox's check has refused any other form.
TLmtpAddress ParseLmtpServer(const std::string& server);

}  // namespace fervane::delivery
