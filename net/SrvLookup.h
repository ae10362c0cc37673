#pragma once

#include "net/SocketAddress.h"
#include "net/SrvReply.h"
#include "net/WorkerSignal.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fervane::net {

// The first name server of a resolv.conf text (port 53); none when it names
// none.
std::optional<TSocketAddress> NameServerFromResolvConf(const std::string& text);
// The system's name server: /etc/resolv.conf, else 127.0.0.1.
TSocketAddress SystemNameServer();

// Asks one name server for the SRV records of a few names at once, over UDP
// on a worker thread; OnDone runs on the starting thread (in its event loop)
// when every name has its answer or the time is up. Each unanswered query is
// sent again once half-way. Cancel (or destruction) forgets the lookup: its
// worker ends on its own within the time limit and nothing is reported.
class TSrvLookup {
public:
    explicit TSrvLookup(std::function<void()> onDone);
    ~TSrvLookup();
    TSrvLookup(const TSrvLookup&) = delete;
    TSrvLookup& operator=(const TSrvLookup&) = delete;

    // False when the worker could not start (nothing will be reported).
    bool Start(std::vector<std::string> names, const TSocketAddress& server,
               std::chrono::milliseconds limit = std::chrono::seconds(4));
    void Cancel();
    // Once OnDone ran: one answer per name, in the order given (Failed for
    // a name the server did not answer in time).
    std::vector<TSrvAnswer> Answers() const;

    struct TRequest;

private:
    std::function<void()> FOnDone;
    std::shared_ptr<TRequest> FRequest;
    // A lookup cancelled after its worker raised the signal reports nothing.
    TWorkerWatch FWatch{[this] {
        if (FRequest && FOnDone)
            FOnDone();
    }};
};

}  // namespace fervane::net
