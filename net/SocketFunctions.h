#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

struct addrinfo;
struct sockaddr;

// The socket operations of the program, bound at run time from a provider.
//
// A socket component binds its table when it is first started
// (TStarSocket::LoadWinsock), from the provider registered under the library
// name it asks for ("" = the default provider, the POSIX one). On the default
// context that table is the process-wide one SocketFunctions() returns. A
// binding writes each entry it obtains and nothing ever clears one, so a
// binding that fails half-way leaves the entries it wrote and the later ones
// as an earlier binding left them.
//
// Errors come back the POSIX way (-1 and errno, getaddrinfo's EAI_* codes);
// the component turns them into Winsock numbers (WinsockCodes.h).
//
// A socket takes its operations from the TSocketContext it is given. The
// default context (main's) binds from the registry into the process-wide
// table; a test hands the socket under test a fake provider and a table of
// its own instead:
//     FailingProvider fake;
//     TSocketFunctions table;
//     TStarSocket socket(TSocketContext{&fake, &table});
// TScopedSocketProvider still replaces the default provider for every socket
// on the default context (for tests of components that build their sockets).
namespace fervane::net {

struct TSocketFunctions {
    int (*socket)(int domain, int type, int protocol) = nullptr;
    int (*connect)(int fd, const sockaddr* address, unsigned length) = nullptr;
    int (*closesocket)(int fd) = nullptr;
    ssize_t (*send)(int fd, const void* data, std::size_t length, int flags) = nullptr;
    ssize_t (*recv)(int fd, void* buffer, std::size_t capacity, int flags) = nullptr;
    int (*getsockopt)(int fd, int level, int name, void* value, unsigned* length) = nullptr;
    int (*setsockopt)(int fd, int level, int name, const void* value, unsigned length) = nullptr;
    // Makes the descriptor non-blocking and close-on-exec.
    int (*setnonblocking)(int fd) = nullptr;
    int (*gethostname)(char* name, std::size_t length) = nullptr;
    // Called on a worker thread: must be thread-safe.
    int (*getaddrinfo)(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result) = nullptr;
    void (*freeaddrinfo)(addrinfo* list) = nullptr;
    // Initialises the interface for one user: 0 on success, else a Winsock
    // error number. Each successful startup is matched by one cleanup.
    int (*startup)() = nullptr;
    void (*cleanup)() = nullptr;
};

// Number of entries a binding must fill; a provider that cannot supply them
// all does not bind.
inline constexpr int SocketFunctionCount = 13;

// The process-wide table of the default context. Used on the user-interface
// thread only.
TSocketFunctions& SocketFunctions();

// A source of the socket operations: the counterpart of a loadable library.
class TSocketProvider {
public:
    virtual ~TSocketProvider() = default;
    // "Loads the library": false when it is not there. Loads are counted.
    virtual bool Load() = 0;
    virtual void Unload() = 0;
    // Writes the entries into `table` one by one in the order of the struct;
    // returns false at the first one it cannot supply.
    virtual bool Bind(TSocketFunctions& table) = 0;
};

// Where a socket binds its operations from and into.
struct TSocketContext {
    // The provider for the default library name; nullptr: the registered one.
    TSocketProvider* Provider = nullptr;
    // The table the binding fills; nullptr: the process-wide SocketFunctions().
    TSocketFunctions* Functions = nullptr;
};

// The POSIX provider, the default one.
TSocketProvider& PosixSocketProvider();

// The library name of the default provider.
inline constexpr std::string_view DefaultSocketLibrary = "posix";

// Registers `provider` under `name` (at most 255 characters count); nullptr
// removes the name (for the default name: the default library is missing).
void RegisterSocketProvider(std::string_view name, TSocketProvider* provider);

// The provider for a library name ("" = the default); nullptr when none is
// registered under it (the library is missing).
TSocketProvider* FindSocketProvider(std::string_view name);

// Makes `provider` the default provider for the lifetime of the object.
class TScopedSocketProvider {
public:
    explicit TScopedSocketProvider(TSocketProvider* provider);
    ~TScopedSocketProvider();
    TScopedSocketProvider(const TScopedSocketProvider&) = delete;
    TScopedSocketProvider& operator=(const TScopedSocketProvider&) = delete;

private:
    TSocketProvider* FPrevious;
};

}  // namespace fervane::net
