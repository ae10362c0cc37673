/*
 * Turns text into socket addresses and back, in one storage that fits each family used here. The
 * parsers fill the family's own struct and Stored copies it with its length; the port stays 0
 * until SetPort writes it. The family field tells later calls how to read the storage. A parser
 * that returns false leaves its output untouched.
 */
#include "net/SocketAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/un.h>

namespace fervane::net {

namespace {

// T must be a plain socket address struct no larger than sockaddr_storage; its size becomes the
// length given to connect.
template <typename T>
TSocketAddress Stored(const T& endpoint)
{
    TSocketAddress out;
    std::memcpy(&out.Storage, &endpoint, sizeof endpoint);
    out.Length = sizeof endpoint;
    return out;
}

}  // namespace

bool ParseNumericAddress(std::string_view text, TSocketAddress& out)
{
    // The C functions below stop at a NUL, so text after one would go unnoticed.
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return false;
    std::string copy(text);
    in_addr v4{};
    if (::inet_aton(copy.c_str(), &v4) != 0) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr = v4;
        out = Stored(sin);
        return true;
    }
    if (copy.size() >= 2 && copy.front() == '[' && copy.back() == ']')
        copy = copy.substr(1, copy.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = v6;
        out = Stored(sin6);
        return true;
    }
    return false;
}

bool ParseSocketPath(std::string_view text, TSocketAddress& out)
{
    sockaddr_un sun{};
    // The path and its NUL must fit: a cut one would name another socket.
    if (text.size() < 2 || text.front() != '/' || text.size() >= sizeof sun.sun_path
        || text.find('\0') != std::string_view::npos)
        return false;
    sun.sun_family = AF_UNIX;
    // The struct was zeroed, so a NUL follows the copied path; NumericText relies on it to find
    // the end.
    std::memcpy(sun.sun_path, text.data(), text.size());
    out = Stored(sun);
    return true;
}

TSocketAddress NoAddress()
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = INADDR_NONE;
    return Stored(sin);
}

void SetPort(TSocketAddress& address, std::uint16_t port)
{
    // Ports are stored in network byte order: 993 (0x03E1) lies in memory as 03 E1.
    if (address.Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address.Storage)->sin6_port = htons(port);
    else if (address.Family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address.Storage)->sin_port = htons(port);
}

std::string NumericText(const TSocketAddress& address)
{
    char text[INET6_ADDRSTRLEN + 1] = {};
    if (address.Family() == AF_UNIX)
        return reinterpret_cast<const sockaddr_un*>(&address.Storage)->sun_path;
    if (address.Family() == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address.Storage);
        if (::inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text) == nullptr)
            return {};
    } else {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&address.Storage);
        if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr)
            return {};
    }
    return text;
}

}  // namespace fervane::net
