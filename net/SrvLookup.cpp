/*
 * Looks up SRV records for several names at once without blocking the caller. Start hands the
 * names to a detached worker, which sends one UDP query per name and collects the replies until
 * all are in or the time limit ends. The worker stores the answers in a request shared with the
 * lookup and then raises its signal, which the lookup watches. Cancel drops the lookup's share
 * without waiting for the worker, and Answers copies out what has been stored.
 */
#include "net/SrvLookup.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fervane::net {

// What a worker shares with its lookup: the worker fills Answers, then
// raises the signal.
struct TSrvLookup::TRequest {
    // Guards Answers, which the worker writes and the lookup's thread reads.
    std::mutex Mutex;
    TWorkerSignal Signal;
    std::vector<TSrvAnswer> Answers;
};

namespace {

constexpr std::size_t kMaxReply = 4096;

// Compares family, port and address only, because the raw structures also hold fields that may
// differ for the same endpoint, such as the IPv6 flow label. A family other than AF_INET is read
// as IPv6.
bool SameEndpoint(const sockaddr_storage& a, const TSocketAddress& b)
{
    if (a.ss_family != b.Storage.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b.Storage);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b.Storage);
    return x.sin6_port == y.sin6_port && std::equal(std::begin(x.sin6_addr.s6_addr), std::end(x.sin6_addr.s6_addr),
                                                    std::begin(y.sin6_addr.s6_addr));
}

// The queries of one lookup, run to the end on the worker.
std::vector<TSrvAnswer> Ask(const std::vector<std::string>& names, const TSocketAddress& server,
                            std::chrono::milliseconds limit)
{
    // One slot per name, in the same order; a name without a reply keeps its default answer.
    std::vector<TSrvAnswer> answers(names.size());
    const int fd = ::socket(server.Family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return answers;
    std::random_device entropy;
    std::vector<std::uint16_t> ids(names.size());
    std::vector<std::vector<std::uint8_t>> queries(names.size());
    std::vector<bool> open(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        ids[i] = static_cast<std::uint16_t>(entropy());
        queries[i] = BuildSrvQuery(names[i], ids[i]);
        // An empty query means none could be built for this name, so it is neither sent nor waited
        // for.
        open[i] = !queries[i].empty();
    }
    // The result of sendto is not checked: a query that fails to go out is treated like a lost one
    // and gets its second chance at the resend.
    const auto sendOpen = [&] {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (open[i])
                ::sendto(fd, queries[i].data(), queries[i].size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&server.Storage), server.Length);
    };
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // With a limit of 5000 ms, names still open are asked again at 2500 ms and given up at 5000
    // ms.
    const auto resend = start + limit / 2;
    const auto deadline = start + limit;
    bool resent = false;
    sendOpen();
    std::vector<std::uint8_t> buffer(kMaxReply);
    while (std::find(open.begin(), open.end(), true) != open.end()) {
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        if (!resent && now >= resend) {
            resent = true;
            sendOpen();
        }
        const auto until = resent ? deadline : resend;
        pollfd p{fd, POLLIN, 0};
        // The cast drops the fraction, so 0.4 ms left would become a wait of 0 and the loop would
        // spin; adding 1 makes it wait 1 ms.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        // A timeout or an interrupted poll goes back to the top, where the clock decides between
        // resending, waiting on and stopping.
        if (::poll(&p, 1, static_cast<int>(wait)) <= 0)
            continue;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                       &fromLength);
        if (got <= 0 || !SameEndpoint(from, server))
            continue;  // not from the server asked: ignored
        const std::span<const std::uint8_t> reply(buffer.data(), static_cast<std::size_t>(got));
        for (std::size_t i = 0; i < names.size(); ++i)
            if (open[i] && ReplyId(reply) == ids[i]) {
                TSrvAnswer answer = ParseSrvReply(reply, ids[i], names[i]);
                // Closing the slot makes a second reply, as the resend can cause, fall through
                // without effect.
                open[i] = false;
                answers[i] = std::move(answer);
            }
    }
    ::close(fd);
    return answers;
}

}  // namespace

std::optional<TSocketAddress> NameServerFromResolvConf(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        // Lines with fewer than two words or another keyword are passed over, and so is an address
        // that does not parse below; the first usable one wins.
        if (!(words >> keyword >> address) || keyword != "nameserver")
            continue;
        if (const auto percent = address.find('%'); percent != std::string::npos)
            address.resize(percent);  // a scope id is not needed for our query
        TSocketAddress out;
        if (ParseNumericAddress(address, out)) {
            SetPort(out, 53);
            return out;
        }
    }
    return std::nullopt;
}

TSocketAddress SystemNameServer()
{
    std::ifstream in("/etc/resolv.conf");
    std::stringstream text;
    text << in.rdbuf();
    if (auto server = NameServerFromResolvConf(text.str()))
        return *server;
    TSocketAddress local;
    ParseNumericAddress("127.0.0.1", local);
    SetPort(local, 53);
    return local;
}

TSrvLookup::TSrvLookup(std::function<void()> onDone) : FOnDone(std::move(onDone)) {}

TSrvLookup::~TSrvLookup() { Cancel(); }

bool TSrvLookup::Start(std::vector<std::string> names, const TSocketAddress& server, std::chrono::milliseconds limit)
{
    // Ends any earlier lookup first, so after a false return there is no current request and
    // Answers is empty.
    Cancel();
    auto request = std::make_shared<TRequest>();
    if (!request->Signal.Open())
        return false;
    try {
        // The worker captures values and its own share of the request, never this, so it may
        // outlive the lookup object.
        std::thread([request, names = std::move(names), server, limit] {
            std::vector<TSrvAnswer> answers = Ask(names, server, limit);
            {
                std::lock_guard<std::mutex> lock(request->Mutex);
                request->Answers = std::move(answers);
            }
            // Raised only after the answers are stored and the mutex is released, so whoever
            // reacts to it finds them complete.
            request->Signal.Raise();
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws this when no thread can be started; FRequest has not been set yet.
        return false;
    }
    FRequest = request;
    FWatch.Watch(request->Signal);
    return true;
}

void TSrvLookup::Cancel()
{
    if (!FRequest)
        return;
    // The watch must end before the reset, which destroys the signal if the worker has already let
    // go of its share.
    FWatch.Forget();
    FRequest.reset();
}

// Returns a copy taken under the lock; it is empty without a current request or while the worker
// is still busy.
std::vector<TSrvAnswer> TSrvLookup::Answers() const
{
    if (!FRequest)
        return {};
    std::lock_guard<std::mutex> lock(FRequest->Mutex);
    return FRequest->Answers;
}

}  // namespace fervane::net
