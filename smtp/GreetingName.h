#pragma once

#include <string>

namespace fervane::smtp {

// The name EHLO and HELO give: the configured one when it will do, else the
// host's fully qualified name, else the local end of the connection on
// `socket` as an address literal (RFC 5321 4.1.3: "[192.0.2.1]",
// "[IPv6:2001:db8::1]").
std::string GreetingName(const std::string& configured, int socket);

}  // namespace fervane::smtp
