#include "smtp/GreetingName.h"

#include "smtp/MessageHeaders.h"
#include "smtp/SendMailTypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fervane::smtp {
namespace {

// The host's fully qualified name when it will do as a greeting name
// (message identifiers take the same, looked up once); else empty.
std::string GreetingHostName()
{
    const std::string name = QualifiedHostName();
    return GreetingNameFits(name) && name.find_first_of("[]:") == std::string::npos ? name : std::string();
}

// The local end of the connection as an address literal (RFC 5321 4.1.3).
std::string LocalAddressLiteral(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = {};
    if (socket >= 0 && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr)
                return std::string("[") + text + "]";
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
                if (::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text) != nullptr)
                    return std::string("[") + text + "]";
            } else if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) {
                return std::string("[IPv6:") + text + "]";
            }
        }
    }
    return "[127.0.0.1]";
}

}  // namespace

std::string GreetingName(const std::string& configured, int socket)
{
    if (GreetingNameFits(configured))
        return configured;
    const std::string qualified = GreetingHostName();
    return qualified.empty() ? LocalAddressLiteral(socket) : qualified;
}

}  // namespace fervane::smtp
