#pragma once

#include "net/SocketAddress.h"
#include "net/WorkerSignal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fervane::net {

struct TSocketFunctions;

// Host names we hand to the resolver: non-empty, at most 253 characters (254
// with a final dot), no blanks, control characters or NUL.
bool PlausibleHostName(std::string_view name);

// One asynchronous name lookup at a time: getaddrinfo runs on a worker thread
// and, when it has finished, OnDone runs on the thread that started it (in its
// event loop). A cancelled lookup is forgotten: its worker finishes on its own,
// possibly after this object is gone, and nothing is reported.
class TNameLookup {
public:
    explicit TNameLookup(std::function<void()> onDone);
    ~TNameLookup();
    TNameLookup(const TNameLookup&) = delete;
    TNameLookup& operator=(const TNameLookup&) = delete;

    // Starts looking `name` up with the table's getaddrinfo and freeaddrinfo.
    // 0, or the error that kept the worker from starting.
    std::uint16_t Start(const std::string& name, const TSocketFunctions& table);
    // Forgets the running or finished lookup.
    void Cancel();
    // The outcome once OnDone ran: 0 and the IPv4/IPv6 addresses in the order
    // the resolver gave them, or the Winsock error (11004 for an empty answer).
    std::uint16_t Outcome(std::vector<TSocketAddress>& addresses);

    struct TRequest;

private:
    void Finished();

    std::function<void()> FOnDone;
    std::shared_ptr<TRequest> FRequest;
    TWorkerWatch FWatch{[this] { Finished(); }};
};

}  // namespace fervane::net
