/*
 * Supplies the socket operations as a table of function pointers and keeps the registry of
 * providers that can fill such a table. A lookup by name yields a provider, whose Bind then writes
 * the wrappers defined here into the caller's table. The registry and the process-wide table are
 * function-local statics, created on first use. The registry takes no lock, so registering and
 * finding must not overlap between threads.
 */
#include "net/SocketFunctions.h"

#include "support/host/FaultInjection.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fervane::net {
namespace {

int PosixSocket(int domain, int type, int protocol) { return ::socket(domain, type | SOCK_CLOEXEC, protocol); }
int PosixConnect(int fd, const sockaddr* address, unsigned length) { return ::connect(fd, address, length); }
int PosixClose(int fd) { return ::close(fd); }
ssize_t PosixSend(int fd, const void* data, std::size_t length, int flags)
{
    // Counted for the crash tests; without FERVANE_FAULT nothing happens.
    if (const int error = host::FaultBeforeCall(host::TIoCall::Send)) {
        // An injected fault looks like a failed send: errno is set, -1 is returned and no byte
        // leaves.
        errno = error;
        return -1;
    }
    // A peer that is gone must give an error code, not SIGPIPE.
    return ::send(fd, data, length, flags | MSG_NOSIGNAL);
}
ssize_t PosixRecv(int fd, void* buffer, std::size_t capacity, int flags) { return ::recv(fd, buffer, capacity, flags); }
int PosixGetsockopt(int fd, int level, int name, void* value, unsigned* length)
{
    // The table passes the length as unsigned, the system call as socklen_t; the local copy
    // bridges the two, and the length is written back even after a failure.
    socklen_t len = *length;
    const int result = ::getsockopt(fd, level, name, value, &len);
    *length = len;
    return result;
}
int PosixSetsockopt(int fd, int level, int name, const void* value, unsigned length)
{
    return ::setsockopt(fd, level, name, value, length);
}
int PosixSetNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // The existing status flags are read first and kept, since F_SETFL replaces the whole set.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    // Close-on-exec is a descriptor flag, set apart from the status flags; if this step fails, -1
    // comes back with the descriptor already non-blocking.
    return ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}
int PosixGethostname(char* name, std::size_t length) { return ::gethostname(name, length); }
int PosixGetaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    return ::getaddrinfo(node, service, hints, result);
}
void PosixFreeaddrinfo(addrinfo* list) { ::freeaddrinfo(list); }
int PosixStartup() { return 0; }
void PosixCleanup() {}

class TPosixProvider final : public TSocketProvider {
public:
    bool Load() override { return true; }
    void Unload() override {}
    bool Bind(TSocketFunctions& table) override
    {
        table.socket = PosixSocket;
        table.connect = PosixConnect;
        table.closesocket = PosixClose;
        table.send = PosixSend;
        table.recv = PosixRecv;
        table.getsockopt = PosixGetsockopt;
        table.setsockopt = PosixSetsockopt;
        table.setnonblocking = PosixSetNonBlocking;
        table.gethostname = PosixGethostname;
        table.getaddrinfo = PosixGetaddrinfo;
        table.freeaddrinfo = PosixFreeaddrinfo;
        table.startup = PosixStartup;
        table.cleanup = PosixCleanup;
        return true;
    }
};

// Starts with the POSIX provider under the default name. The transparent std::less<> lets find
// take a string_view without building a string.
std::map<std::string, TSocketProvider*, std::less<>>& Registry()
{
    static std::map<std::string, TSocketProvider*, std::less<>> registry{
        {std::string(DefaultSocketLibrary), &PosixSocketProvider()}};
    return registry;
}

// Every access goes through this, so "" and "posix" reach the same entry, and names that differ
// only after 255 characters do too. The result may point into the caller's text, hence the
// std::string copy when it is stored.
std::string_view Key(std::string_view name)
{
    if (name.empty())
        return DefaultSocketLibrary;
    return name.substr(0, 255);
}

}  // namespace

TSocketFunctions& SocketFunctions()
{
    static TSocketFunctions table;
    return table;
}

TSocketProvider& PosixSocketProvider()
{
    static TPosixProvider provider;
    return provider;
}

void RegisterSocketProvider(std::string_view name, TSocketProvider* provider)
{
    const std::string_view key = Key(name);
    auto& registry = Registry();
    // A null default stays registered as "missing", so a test can take the
    // library away.
    if (provider != nullptr || key == DefaultSocketLibrary)
        registry[std::string(key)] = provider;
    else
        registry.erase(std::string(key));
}

TSocketProvider* FindSocketProvider(std::string_view name)
{
    auto& registry = Registry();
    const auto it = registry.find(Key(name));
    // A name that is absent and a default registered as null both give nullptr.
    return it == registry.end() ? nullptr : it->second;
}

// The old default is read in the initializer list, before the body replaces it. Nested objects
// must end in reverse order, or a later destructor puts back a provider that was already replaced.
TScopedSocketProvider::TScopedSocketProvider(TSocketProvider* provider)
    : FPrevious(FindSocketProvider({}))
{
    RegisterSocketProvider({}, provider);
}

TScopedSocketProvider::~TScopedSocketProvider()
{
    RegisterSocketProvider({}, FPrevious);
}

}  // namespace fervane::net
