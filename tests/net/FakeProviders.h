#pragma once

// Socket providers for tests of TStarSocket and the mail components built on
// it (header only; include from any test folder that links fervane_net).
//
//     HeldResolverProvider held;
//     OwnSocketContext own(&held);                   // a table of its own
//     SocketProbe socket; socket.SetSocketContext(own.Context);
//     ... HeldResolver::Release();                   // lookups answer 127.0.0.1 from now on
//
// Components that build their sockets themselves take the default context;
// for them a test swaps the default provider (TScopedSocketProvider) and
// afterwards rebinds the real operations:
//     PosixSocketProvider().Bind(SocketFunctions());

#include "net/SocketFunctions.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace fervane::net {

// A provider and the table it binds into, for the sockets of one test.
struct OwnSocketContext {
    explicit OwnSocketContext(TSocketProvider* provider) : Context{provider, &Table} {}
    OwnSocketContext(const OwnSocketContext&) = delete;
    OwnSocketContext& operator=(const OwnSocketContext&) = delete;

    TSocketFunctions Table;
    TSocketContext Context;
};

// A socket library that is not there: nothing binds.
class MissingProvider : public TSocketProvider {
public:
    bool Load() override { return false; }
    void Unload() override {}
    bool Bind(TSocketFunctions&) override { return false; }
};

// A resolver that answers only when the test lets it: every lookup waits for
// Release() and then gives 127.0.0.1, whatever the name. Hold() makes it wait
// again (call it in SetUp); Release() in TearDown lets every worker finish.
struct HeldResolver {
    static inline std::mutex Mutex;
    static inline std::condition_variable Released;
    static inline bool Open = false;
    static inline int Calls = 0;

    static int Resolve(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
    {
        (void)node;
        {
            std::unique_lock<std::mutex> lock(Mutex);
            ++Calls;
            Released.wait(lock, [] { return Open; });
        }
        return ::getaddrinfo("127.0.0.1", service, hints, result);
    }
    static int CallCount()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Calls;
    }
    static void Release()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Open = true;
        Released.notify_all();
    }
    static void Hold()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Open = false;
        Calls = 0;
    }
};

// The POSIX operations with the held resolver.
class HeldResolverProvider : public TSocketProvider {
public:
    bool Load() override { return true; }
    void Unload() override {}
    bool Bind(TSocketFunctions& table) override
    {
        PosixSocketProvider().Bind(table);
        table.getaddrinfo = &HeldResolver::Resolve;
        return true;
    }
};

// The POSIX operations whose start-up is refused with `Error`.
class RefusingProvider : public TSocketProvider {
public:
    explicit RefusingProvider(int error = 10091) { Error() = error; }
    bool Load() override { return true; }
    void Unload() override {}
    bool Bind(TSocketFunctions& table) override
    {
        PosixSocketProvider().Bind(table);
        table.startup = [] { return Error(); };
        table.cleanup = [] {};
        return true;
    }

private:
    static int& Error()
    {
        static int error = 10091;
        return error;
    }
};

// A resolver that answers every name at once with the IPv4 addresses in
// Addresses, in that order (for tests of several addresses per name).
class ListResolverProvider : public TSocketProvider {
public:
    static inline std::vector<std::string> Addresses;

    bool Load() override { return true; }
    void Unload() override {}
    bool Bind(TSocketFunctions& table) override
    {
        PosixSocketProvider().Bind(table);
        table.getaddrinfo = &Resolve;
        table.freeaddrinfo = &Release;
        return true;
    }

private:
    struct Node {
        addrinfo info{};
        sockaddr_in address{};
    };
    static int Resolve(const char*, const char*, const addrinfo*, addrinfo** result)
    {
        addrinfo* head = nullptr;
        addrinfo** tail = &head;
        for (const auto& text : Addresses) {
            auto* node = new Node;
            node->address.sin_family = AF_INET;
            ::inet_pton(AF_INET, text.c_str(), &node->address.sin_addr);
            node->info.ai_family = AF_INET;
            node->info.ai_socktype = SOCK_STREAM;
            node->info.ai_addrlen = sizeof node->address;
            node->info.ai_addr = reinterpret_cast<sockaddr*>(&node->address);
            *tail = &node->info;
            tail = &node->info.ai_next;
        }
        *result = head;
        return head != nullptr ? 0 : EAI_NONAME;
    }
    static void Release(addrinfo* list)
    {
        while (list != nullptr) {
            addrinfo* next = list->ai_next;
            delete reinterpret_cast<Node*>(list);  // info is the first member
            list = next;
        }
    }
};

}  // namespace fervane::net
