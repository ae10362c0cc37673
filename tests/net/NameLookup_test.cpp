/*
 * Tests the asynchronous name lookup with a fake pair of getaddrinfo and freeaddrinfo placed in
 * the socket function table. Start hands the name to a worker that calls the fake, a callback
 * announces the end, and Outcome then gives the error code and the addresses. The fake can hold a
 * worker back, which lets a test cancel or destroy a lookup at a known point. Its state is static
 * because plain function pointers carry no context, and a mutex guards it between the workers and
 * the test. The last test checks the host name filter alone.
 */
#include "net/NameLookup.h"

#include "net/SocketFunctions.h"
#include "net/WinsockCodes.h"
#include "tests/fixtures/ScriptedServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>

namespace fervane::net {
namespace {

using fixtures::WaitUntil;

// A resolver with fixed answers: "two.example" gives an IPv4, a local (not
// IP) and an IPv6 address; "missing.example" is unknown; "empty.example"
// answers with no address; "held.example" waits until Release().
struct FakeResolver {
    static inline std::mutex Mutex;
    static inline std::condition_variable Released;
    static inline bool Open = true;
    static inline int Finished = 0;

    // The addrinfo must stay the first member: Free casts the list pointer back to Node. The
    // address lives in the same block, so one delete releases both.
    struct Node {
        addrinfo info{};
        sockaddr_storage address{};
    };

    // Links a new node where `tail` points and returns its addrinfo, so the caller passes the
    // address of its ai_next as the next tail. For any family other than the two IP ones the text
    // is ignored and only the family is set.
    static addrinfo* Add(addrinfo** tail, int family, const char* text)
    {
        auto* node = new Node;
        node->info.ai_family = family;
        node->info.ai_socktype = SOCK_STREAM;
        node->info.ai_addr = reinterpret_cast<sockaddr*>(&node->address);
        if (family == AF_INET) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&node->address);
            sin->sin_family = AF_INET;
            ::inet_pton(AF_INET, text, &sin->sin_addr);
            node->info.ai_addrlen = sizeof *sin;
        } else if (family == AF_INET6) {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&node->address);
            sin6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, text, &sin6->sin6_addr);
            node->info.ai_addrlen = sizeof *sin6;
        } else {
            node->address.ss_family = AF_UNIX;
            node->info.ai_addrlen = sizeof(sockaddr_un);
        }
        *tail = &node->info;
        return &node->info;
    }

    static int Resolve(const char* node, const char*, const addrinfo*, addrinfo** result)
    {
        const std::string name = node;
        *result = nullptr;
        if (name == "held.example") {
            std::unique_lock<std::mutex> lock(Mutex);
            // Open starts as true, so this blocks only between Hold and Release. The condition is
            // checked again on each wake-up, so a release that comes before the wait is not lost.
            Released.wait(lock, [] { return Open; });
            // Counted under the lock but before the list is built, so the count says the worker
            // was let go, not that its lookup has ended.
            ++Finished;
        }
        if (name == "missing.example")
            return EAI_NONAME;
        if (name == "two.example" || name == "held.example") {
            addrinfo* last = Add(result, AF_INET, "192.0.2.7");
            last = Add(&last->ai_next, AF_UNIX, "");
            Add(&last->ai_next, AF_INET6, "2001:db8::25");
        }
        return 0;
    }
    static void Free(addrinfo* list)
    {
        while (list != nullptr) {
            // Read before the delete, since the link is part of the node being freed.
            addrinfo* next = list->ai_next;
            delete reinterpret_cast<Node*>(list);
            list = next;
        }
    }
    static void Hold()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Open = false;
    }
    static void Release()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Open = true;
        // Wakes all waiters, because more than one lookup can be held at once.
        Released.notify_all();
    }
    static int FinishedCount()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Finished;
    }
};

// Replaces only the two resolver entries. They belong together: the nodes come from new, so the
// system's freeaddrinfo must not get them.
TSocketFunctions FakeTable()
{
    TSocketFunctions table;
    table.getaddrinfo = &FakeResolver::Resolve;
    table.freeaddrinfo = &FakeResolver::Free;
    return table;
}

TEST(NameLookup, AnswersArriveInTheResolversOrderOrAsTheirError)
{
    // Besides the order, the rows fix the error mapping: EAI_NONAME becomes WSAHOST_NOT_FOUND, and
    // a successful call with an empty list becomes WSANO_DATA.
    const struct {
        const char* name;
        std::uint16_t error;
        std::vector<std::string> addresses;
    } rows[] = {
        {"two.example", 0, {"192.0.2.7", "2001:db8::25"}},  // the local address is left out
        {"missing.example", WSAHOST_NOT_FOUND, {}},
        {"empty.example", WSANO_DATA, {}},
    };
    const TSocketFunctions table = FakeTable();
    for (const auto& row : rows) {
        int done = 0;
        TNameLookup lookup([&] { ++done; });
        ASSERT_EQ(lookup.Start(row.name, table), 0) << row.name;
        ASSERT_TRUE(WaitUntil([&] { return done > 0; })) << row.name;
        std::vector<TSocketAddress> addresses;
        EXPECT_EQ(lookup.Outcome(addresses), row.error) << row.name;
        std::vector<std::string> texts;
        for (const auto& address : addresses)
            texts.push_back(NumericText(address));
        EXPECT_EQ(texts, row.addresses) << row.name;
        // Leaves 20 ms for a wrong second notice before the count is checked.
        WaitUntil([] { return false; }, 20);
        EXPECT_EQ(done, 1) << row.name;  // one notice per lookup
    }
}

TEST(NameLookup, CancelledOrAbandonedLookupReportsNothing)
{
    const TSocketFunctions table = FakeTable();
    FakeResolver::Hold();
    int done = 0;
    // Both lookups count into the same variable, which outlives them, so a stray notice from
    // either one shows.
    TNameLookup lookup([&] { ++done; });
    ASSERT_EQ(lookup.Start("held.example", table), 0);
    {
        // Gone while its worker still waits: the worker finishes on its own.
        TNameLookup abandoned([&] { ++done; });
        ASSERT_EQ(abandoned.Start("held.example", table), 0);
    }
    // Cancelled before the release, so the resolver's answer is certain to come after the cancel.
    lookup.Cancel();
    FakeResolver::Release();
    ASSERT_TRUE(WaitUntil([] { return FakeResolver::FinishedCount() >= 2; }));
    // The workers have passed the wait but may still be delivering their answers; a late notice
    // gets 100 ms to show up.
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(done, 0);

    // The same object looks up again afterwards.
    ASSERT_EQ(lookup.Start("two.example", table), 0);
    // The count was still 0 above, so reaching 1 belongs to the new lookup alone.
    ASSERT_TRUE(WaitUntil([&] { return done == 1; }));
}

TEST(NameLookup, OnlyPlausibleHostNamesAreLookedUp)
{
    // The length limit is 253 characters without a final dot: 253 letters plus "." pass at 254,
    // while 254 letters fail. The name with an embedded zero byte needs its explicit length, or
    // the string would end at "mail" and be plausible.
    const struct {
        std::string name;
        bool plausible;
    } rows[] = {
        {"mail.example.org", true},
        {std::string(253, 'a'), true},
        {std::string(253, 'a') + ".", true},
        {std::string(254, 'a'), false},
        {"", false},
        {"mail example", false},
        {"mail\texample", false},
        {std::string("mail\0x", 6), false},
        {"mail\x7f", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PlausibleHostName(row.name), row.plausible) << row.name;
}

}  // namespace
}  // namespace fervane::net
