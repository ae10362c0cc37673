/*
 * Runs SRV lookups over real UDP: against a local dnsmasq, against a socket that stays silent, and
 * after a cancel. A lookup is given names, a name server and optionally a time limit; it calls
 * back when finished, and the answers are then read in the order of the names. The tests count
 * callbacks, so a missing or repeated one shows. The last test covers picking the name server out
 * of resolv.conf text.
 */
#include "net/SrvLookup.h"

#include "tests/fixtures/Dnsmasq.h"
#include "tests/fixtures/ScriptedServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fervane::net {
namespace {

using fixtures::WaitUntil;

TSocketAddress Loopback(quint16 port)
{
    TSocketAddress address;
    ParseNumericAddress("127.0.0.1", address);
    SetPort(address, port);
    return address;
}

// A UDP socket on loopback that takes queries and never answers.
struct SilentServer {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    quint16 port = 0;
    SilentServer()
    {
        // Zeroed, so the port is 0 and bind takes a free one, which getsockname then reads back.
        // Queries pile up in the socket unread.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd); }
};

TEST(SrvLookup, AnswersOfARealNameServerInTheOrderAsked)
{
    testing::Dnsmasq dns;
    FERVANE_START_DNSMASQ(dns, QStringList({"--srv-host=_pop3s._tcp.example.test,pop.example.test,995,10,5",
                                            "--srv-host=_pop3s._tcp.example.test,pop2.example.test,1995,20,5",
                                            "--srv-host=_pop3._tcp.example.test"}));
    // A counter, not a flag: the check for exactly 1 at the end also catches a second callback.
    int done = 0;
    TSrvLookup lookup([&] { ++done; });
    ASSERT_TRUE(lookup.Start({"_pop3s._tcp.example.test", "_pop3._tcp.example.test", "_pop3s._tcp.other.test",
                              "_pop3s._tcp.outside.org"},
                             Loopback(dns.port())));
    ASSERT_TRUE(WaitUntil([&] { return done > 0; }, 10000));
    const std::vector<TSrvAnswer> answers = lookup.Answers();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].Status, TSrvStatus::Found);
    // Sorted on a copy, since the order of the records within one answer is not what is tested
    // here; priority 10 then comes before 20.
    std::vector<TSrvRecord> records = answers[0].Records;
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.Priority < b.Priority; });
    EXPECT_EQ(records, (std::vector<TSrvRecord>{{10, 5, 995, "pop.example.test"}, {20, 5, 1995, "pop2.example.test"}}));
    // A service the domain does not offer: one record with the target ".".
    ASSERT_EQ(answers[1].Status, TSrvStatus::Found);
    ASSERT_EQ(answers[1].Records.size(), 1u);
    EXPECT_EQ(answers[1].Records[0].Target, "");
    // A name in the served domain without records and a refused query are told apart: NoRecords
    // here, Failed for the next one.
    EXPECT_EQ(answers[2].Status, TSrvStatus::NoRecords);
    EXPECT_EQ(answers[3].Status, TSrvStatus::Failed);  // refused: no upstream
    EXPECT_EQ(done, 1);
}

TEST(SrvLookup, SilentServerEndsWithinTheLimitAndCancelReportsNothing)
{
    SilentServer silent;
    int done = 0;
    TSrvLookup lookup([&] { ++done; });
    QElapsedTimer clock;
    clock.start();
    // The second name has a blank, so no query can be built for it; it must still get its own
    // Failed answer and not stop the lookup from starting.
    ASSERT_TRUE(lookup.Start({"_pop3s._tcp.example.test", "bad name"}, Loopback(silent.port),
                             std::chrono::milliseconds(300)));
    ASSERT_TRUE(WaitUntil([&] { return done > 0; }, 5000));
    // Well above the 300 ms limit, to leave room for a slow machine.
    EXPECT_LT(clock.elapsed(), 4000);
    for (const TSrvAnswer& answer : lookup.Answers())
        EXPECT_EQ(answer.Status, TSrvStatus::Failed);

    // Shares the counter, which stands at 1 by now, so a callback from the cancelled lookup would
    // raise it to 2. The wait of 400 ms is four times that lookup's limit.
    TSrvLookup cancelled([&] { ++done; });
    ASSERT_TRUE(cancelled.Start({"_pop3s._tcp.example.test"}, Loopback(silent.port), std::chrono::milliseconds(100)));
    cancelled.Cancel();
    EXPECT_FALSE(WaitUntil([&] { return done > 1; }, 400));
    EXPECT_TRUE(cancelled.Answers().empty());
}

TEST(SrvLookup, NameServerFromResolvConf)
{
    struct Row {
        const char* text;
        const char* address;  // "" for none
    };
    // The first usable nameserver line wins, a commented one is skipped, blanks around the keyword
    // do not matter, and the zone after % is dropped from the address.
    for (const Row& row : {Row{"nameserver 192.0.2.53\nnameserver 192.0.2.54\n", "192.0.2.53"},
                           Row{"# nameserver 192.0.2.1\nsearch example.org\n  nameserver   ::1\n", "::1"},
                           Row{"nameserver fe80::1%eth0\n", "fe80::1"}, Row{"nameserver not-an-address\n", ""},
                           Row{"", ""}}) {
        const auto server = NameServerFromResolvConf(row.text);
        if (*row.address == '\0') {
            EXPECT_FALSE(server) << row.text;
            continue;
        }
        ASSERT_TRUE(server) << row.text;
        EXPECT_EQ(NumericText(*server), row.address) << row.text;
        // sin_port and sin6_port sit at the same place.
        EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in&>(server->Storage).sin_port), 53) << row.text;
    }
}

}  // namespace
}  // namespace fervane::net
