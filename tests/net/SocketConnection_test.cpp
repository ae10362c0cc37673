// The connection state machine of the socket over a fake provider: connect
// attempts over the address list, and the system calls each operation costs.
#include "net/SocketFunctions.h"
#include "net/StarSocket.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/net/FakeProviders.h"
#include "tests/net/SocketProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>

namespace fervane::net {
namespace {

using fixtures::ScriptedServer;
using fixtures::WaitUntil;

// The POSIX operations, counted, with the lookup of ListResolverProvider; a
// connect to 192.0.2.x fails at once with ENETUNREACH.
class CountingProvider : public ListResolverProvider {
public:
    static inline TSocketFunctions Real;
    static inline int Sockets = 0;
    static inline int Connects = 0;
    static inline int Sends = 0;
    static inline int Recvs = 0;

    bool Bind(TSocketFunctions& table) override
    {
        PosixSocketProvider().Bind(Real);
        ListResolverProvider::Bind(table);
        table.socket = [](int domain, int type, int protocol) {
            ++Sockets;
            return Real.socket(domain, type, protocol);
        };
        table.connect = [](int fd, const sockaddr* address, unsigned length) {
            ++Connects;
            const auto* sin = reinterpret_cast<const sockaddr_in*>(address);
            if (sin->sin_family == AF_INET && (ntohl(sin->sin_addr.s_addr) >> 8) == 0xC00002) {
                errno = ENETUNREACH;
                return -1;
            }
            return Real.connect(fd, address, length);
        };
        table.send = [](int fd, const void* data, std::size_t length, int flags) {
            ++Sends;
            return Real.send(fd, data, length, flags);
        };
        table.recv = [](int fd, void* buffer, std::size_t capacity, int flags) {
            ++Recvs;
            return Real.recv(fd, buffer, capacity, flags);
        };
        return true;
    }
    static void Reset() { Sockets = Connects = Sends = Recvs = 0; }
};

class SocketConnection : public ::testing::Test {
protected:
    void SetUp() override { CountingProvider::Reset(); }

    // Looks "mail.example" up and connects to its addresses on `port`.
    void Connect(SocketProbe& socket, std::uint16_t port)
    {
        ASSERT_TRUE(socket.LookUpAndConnect("mail.example", port)) << socket.Joined();
    }
    // Connects to the scripted server on loopback; the socket reads only
    // when the test says so.
    void ConnectUnread(SocketProbe& socket, ScriptedServer& server)
    {
        ASSERT_TRUE(server.listen());
        ListResolverProvider::Addresses = {"127.0.0.1"};
        socket.ReadOnNotice = false;
        Connect(socket, server.port());
    }
    static int ConnectNotices(const SocketProbe& socket)
    {
        return static_cast<int>(std::count_if(socket.Events.begin(), socket.Events.end(),
                                              [](const std::string& e) { return e.rfind("connect", 0) == 0; }));
    }

    CountingProvider provider;
    OwnSocketContext own{&provider};
};

TEST_F(SocketConnection, FailedAttemptsMoveOnWithAFreshSocketEach)
{
    ScriptedServer server;
    server.addScript({"S: +OK", "H"});
    ASSERT_TRUE(server.listen());
    ListResolverProvider::Addresses = {"192.0.2.1", "192.0.2.2", "127.0.0.1"};
    SocketProbe socket{own.Context};
    Connect(socket, server.port());
    EXPECT_EQ(socket.ConnectError, 0) << socket.Joined();
    EXPECT_EQ(ConnectNotices(socket), 1) << socket.Joined();
    EXPECT_EQ(socket.ServerIP, "127.0.0.1");  // the next session goes there directly
    EXPECT_EQ(CountingProvider::Connects, 3);
    EXPECT_EQ(CountingProvider::Sockets, 3);  // the first one, then one per failed attempt
}

TEST_F(SocketConnection, AllAttemptsFailingGiveOneNoticeWithTheLastCode)
{
    ListResolverProvider::Addresses = {"192.0.2.1", "192.0.2.2"};
    SocketProbe socket{own.Context};
    Connect(socket, 110);
    EXPECT_EQ(socket.ConnectError, WSAENETUNREACH) << socket.Joined();
    EXPECT_EQ(ConnectNotices(socket), 1) << socket.Joined();
    EXPECT_EQ(CountingProvider::Connects, 2);
    EXPECT_EQ(socket.ServerIP, "192.0.2.1");  // nothing answered: unchanged
}

// A reply costs one receive in all: the data notice reads what waits (no
// peek first), the owner's reads are served from that, and a read that finds
// nothing more asks the socket no further.
TEST_F(SocketConnection, EachSendAndReceiveIsOneSystemCall)
{
    ScriptedServer server;
    server.addScript({"C: NOOP", "S: 250 ok", "H"});
    SocketProbe socket{own.Context};
    ConnectUnread(socket, server);
    ASSERT_EQ(socket.ConnectError, 0) << socket.Joined();

    const int sends = CountingProvider::Sends;
    const int recvs = CountingProvider::Recvs;
    ASSERT_EQ(socket.SendData("NOOP\r\n", 6), 6);
    EXPECT_EQ(CountingProvider::Sends, sends + 1);

    ASSERT_TRUE(WaitUntil([&] { return socket.Has("read"); })) << socket.Joined();
    char buffer[64];
    ASSERT_EQ(socket.ReceiveData(buffer, 4), 4);
    ASSERT_EQ(socket.ReceiveData(buffer + 4, sizeof buffer - 4), 4);
    EXPECT_EQ(std::string(buffer, 8), "250 ok\r\n");
    EXPECT_EQ(socket.ReceiveData(buffer, sizeof buffer), 0);
    EXPECT_EQ(socket.LastSocketError, 0);
    EXPECT_EQ(CountingProvider::Recvs, recvs + 1);
}

// An owner that does not read on a notice (a sender busy with a message
// body): what came waits, nothing is asked of the socket meanwhile, and the
// server's close is told only after the bytes before it were taken. A reply
// larger than the receive buffer comes whole, in order.
TEST_F(SocketConnection, UntakenBytesWaitAndTheCloseComesAfterThem)
{
    const std::string big(3 * TReceiveBuffer::Capacity + 17, 'x');
    ScriptedServer server;
    server.addScript({"S: 421 going away", "X"});
    server.addScript({"R: " + big, "X"});
    SocketProbe socket{own.Context};
    ConnectUnread(socket, server);
    ASSERT_EQ(socket.ConnectError, 0) << socket.Joined();

    ASSERT_TRUE(WaitUntil([&] { return socket.Has("read"); })) << socket.Joined();
    const int recvs = CountingProvider::Recvs;
    WaitUntil([] { return false; }, 200);
    EXPECT_FALSE(socket.Has("close")) << socket.Joined();
    EXPECT_EQ(CountingProvider::Recvs, recvs) << "the socket is left alone until its bytes are taken";
    socket.ReadAll();
    EXPECT_EQ(socket.Received, "421 going away\r\n");
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("close"); })) << socket.Joined();
    EXPECT_EQ(socket.SocketHandle, INVALID_SOCKET);

    SocketProbe reader{own.Context};
    Connect(reader, server.port());
    ASSERT_EQ(reader.ConnectError, 0) << reader.Joined();
    ASSERT_TRUE(WaitUntil([&] { return reader.Has("close"); }, 20000)) << reader.Joined();
    EXPECT_EQ(reader.Received, big);
}

}  // namespace
}  // namespace fervane::net
