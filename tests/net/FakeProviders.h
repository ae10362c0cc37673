#pragma once

// Socket providers for tests of TStarSocket and the mail components built on
// it (header only; include from any test folder that links fervane_net).
//
//     ScopedSocketProvider missing(nullptr);          // no socket library: start fails
//     HeldResolverProvider held; ScopedSocketProvider use(&held);
//     ... HeldResolver::Release();                   // lookups answer 127.0.0.1 from now on
//
// After a test that bound a fake, rebind the real operations:
//     PosixSocketProvider().Bind(SocketFunctions());

#include "net/SocketFunctions.h"

#include <condition_variable>
#include <mutex>
#include <netdb.h>

namespace fervane::net {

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

}  // namespace fervane::net
