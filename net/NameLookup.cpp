/*
 * Runs the blocking getaddrinfo on a detached thread and brings its result back to the thread that
 * asked. Start makes a request that the thread and the lookup both hold, then watches its signal;
 * the raised signal leads to Finished, which calls the owner, and the owner reads the result with
 * Outcome. Cancel only gives up the lookup's share, so a late worker still has a live request to
 * write into.
 */
#include "net/NameLookup.h"

#include "net/SocketFunctions.h"
#include "net/WinsockCodes.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fervane::net {

// The state a worker shares with its lookup. The worker writes the result,
// then raises the signal.
struct TNameLookup::TRequest {
    std::mutex Mutex;
    TWorkerSignal Signal;
    int Eai = 0;
    int Errno = 0;
    std::vector<TSocketAddress> Addresses;
};

bool PlausibleHostName(std::string_view name)
{
    if (name.empty() || name.size() > 254 || (name.size() == 254 && name.back() != '.'))
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so a UTF-8 name is not refused. Without the cast they would be
        // negative where char is signed, and fall under 0x20.
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

TNameLookup::TNameLookup(std::function<void()> onDone) : FOnDone(std::move(onDone)) {}

TNameLookup::~TNameLookup() { Cancel(); }

std::uint16_t TNameLookup::Start(const std::string& name, const TSocketFunctions& table)
{
    auto request = std::make_shared<TRequest>();
    if (!request->Signal.Open())
        return WinsockErrorFromErrno(errno);
    try {
        // Captured by value, the two table functions included: the thread touches neither this
        // object nor the table, so both may be gone before it ends.
        std::thread([request, host = name, resolve = table.getaddrinfo, release = table.freeaddrinfo] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            // Without a socket type the resolver may list the same address once per type.
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            const int eai = resolve(host.c_str(), nullptr, &hints, &list);
            // errno belongs to this thread and later calls may change it, so it is saved at once
            // and handed over in the request.
            const int err = errno;
            {
                std::lock_guard<std::mutex> lock(request->Mutex);
                request->Eai = eai;
                request->Errno = err;
                for (addrinfo* ai = list; eai == 0 && ai != nullptr; ai = ai->ai_next) {
                    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addr == nullptr
                        || ai->ai_addrlen > sizeof(sockaddr_storage))
                        continue;
                    TSocketAddress address;
                    std::memcpy(&address.Storage, ai->ai_addr, ai->ai_addrlen);
                    address.Length = ai->ai_addrlen;
                    request->Addresses.push_back(address);
                }
            }
            if (list != nullptr)
                release(list);
            request->Signal.Raise();
        }).detach();
    } catch (const std::system_error&) {
        return WSAENOBUFS;
    }
    // Set only once the thread runs: a failed start leaves FRequest as it was.
    FRequest = request;
    FWatch.Watch(request->Signal);
    return 0;
}

void TNameLookup::Cancel()
{
    if (!FRequest)
        return;
    FWatch.Forget();
    FRequest.reset();
}

void TNameLookup::Finished()
{
    if (FRequest && FOnDone)
        FOnDone();
}

std::uint16_t TNameLookup::Outcome(std::vector<TSocketAddress>& addresses)
{
    addresses.clear();
    if (!FRequest)
        return WSANO_DATA;
    int eai = 0;
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(FRequest->Mutex);
        eai = FRequest->Eai;
        err = FRequest->Errno;
        addresses = FRequest->Addresses;
    }
    const std::uint16_t error = WinsockErrorFromLookup(eai, err);
    // A lookup may succeed and still leave no address, when each entry was skipped for its family
    // or length.
    return error == 0 && addresses.empty() ? WSANO_DATA : error;
}

}  // namespace fervane::net
