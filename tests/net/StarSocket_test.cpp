/*
 * Drives the socket component against loopback servers and replaceable resolvers. A session goes
 * through StartWinsock, CreateSocket, an address given or looked up, the port and ConnectSocket;
 * after that the event loop must run for notices to arrive, which WaitUntil does. Outcomes are
 * read from the probe's event list, its received bytes and LastSocketError, which a later call may
 * overwrite. A WaitUntil whose condition is always false only lets time pass, so that an unwanted
 * notice could show up.
 */
#include "net/SocketFunctions.h"
#include "net/StarSocket.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/net/FakeProviders.h"
#include "tests/net/SocketProbe.h"

#include <QTcpServer>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fervane::net {
namespace {

using fixtures::Script;
using fixtures::ScriptedServer;
using fixtures::WaitUntil;

// A port on which nothing listens: taken, then given back.
std::uint16_t ClosedPort()
{
    // Port 0 lets the system choose a free one. The number is read before close, because a server
    // that no longer listens reports 0.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 1;
    const auto port = static_cast<std::uint16_t>(probe.serverPort());
    probe.close();
    return port;
}

TEST(StarSocket, MailServerIsSortedIntoAddressOrName)
{
    const struct {
        const char* value;
        const char* ip;
        const char* name;
    } rows[] = {
        {"10.1.2.3", "10.1.2.3", ""},
        {"mail.example.org", "", "mail.example.org"},
        {"", "", ""},
        {"::1", "::1", ""},
        {"2001:db8::25", "2001:db8::25", ""},
        {"[::1]", "[::1]", ""},
        // A host name that begins with a digit is still a name.
        {"163.example", "", "163.example"},
        {"1and1.example", "", "1and1.example"},
    };
    for (const auto& row : rows) {
        TStarSocket socket;
        // Starts from an earlier name, so a row with an address also proves that the old name is
        // cleared and not left beside the new address.
        socket.SetMail_Server("previous.example");
        socket.SetMail_Server(row.value);
        EXPECT_EQ(socket.Mail_Server(), row.value);
        EXPECT_EQ(socket.ServerIP, row.ip) << row.value;
        EXPECT_EQ(socket.ServerName, row.name) << row.value;
    }
}

TEST(StarSocket, ServerAddressTextRoundTripsAndRejectsNonAddresses)
{
    const struct {
        std::string text;
        const char* shown;
    } rows[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"127.1", "127.0.0.1"},  // the short forms inet_addr accepts
        {"::1", "::1"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"not an address", "255.255.255.255"},
        {"999.1.1.1", "255.255.255.255"},
        {std::string(100000, '7'), "255.255.255.255"},  // long text: no overrun
        {std::string("10.1.2.3\0junk", 13), "255.255.255.255"},
        {"", "255.255.255.255"},
    };
    for (const auto& row : rows) {
        TStarSocket socket;
        socket.SetServerAddress(row.text);
        EXPECT_EQ(socket.AddressText(), row.shown) << fixtures::Printable(row.text, 40);
    }
    TStarSocket fresh;
    EXPECT_EQ(fresh.AddressText(), "255.255.255.255");  // never a connect to 0.0.0.0

    // Odd server texts of any length and content: no overrun (the sanitizer
    // build watches), and the text either parses or gives INADDR_NONE.
    std::uint32_t seed = 12345;
    // The generator starts from a fixed seed, so each run tries the same 2000 texts and a failure
    // can be repeated.
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        // The shift leaves at most 65535, which fits an int, and the remainder gives lengths from
        // 0 to 399, the empty text included.
        const int length = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 400;
        for (int k = 0; k < length; ++k) {
            seed = seed * 1103515245u + 12345u;
            // The alphabet leans towards characters found in addresses, so that some texts come
            // close to parsing. The size less one keeps the closing NUL out of the choice.
            const char alphabet[] = "0123456789.:[]%abcdefx \t\x01\xff";
            text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        TStarSocket socket;
        socket.SetMail_Server(text);
        socket.SetServerAddress(text);
        const std::string shown = socket.AddressText();
        EXPECT_FALSE(shown.empty()) << fixtures::Printable(text, 60);
        // SetMail_Server and SetServerAddress must agree on what an address is: ServerIP stays
        // empty exactly when the other gave 255.255.255.255. Empty text is neither address nor
        // name.
        EXPECT_EQ(socket.ServerIP.empty(), shown == "255.255.255.255" || text.empty()) << fixtures::Printable(text, 60);
    }
}

// A Unix socket is named by its full path, whole: one too long for the
// socket address would be cut and name another socket, so it is refused.
TEST(StarSocket, SocketPathIsTakenWholeOrNotAtAll)
{
    // One slash and 106 letters make 107 bytes, 108 with the NUL. One letter more, as in a later
    // row, must be refused.
    const std::string longest = "/" + std::string(106, 's');  // with its NUL, what sun_path holds
    // Besides length, a path must begin with a slash, name something below the root and hold no
    // NUL. The explicit length of 7 keeps the NUL and what follows it in the text.
    const struct {
        std::string text;
        bool taken;
    } rows[] = {
        {"/run/lmtp", true},
        {longest, true},
        {longest + "s", false},
        {"run/lmtp", false},
        {"/", false},
        {std::string("/run\0/x", 7), false},
        {"127.0.0.1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(fixtures::Printable(row.text, 40));
        TSocketAddress address;
        ASSERT_EQ(ParseSocketPath(row.text, address), row.taken);
        if (row.taken) {
            EXPECT_EQ(address.Family(), AF_UNIX);
            EXPECT_EQ(NumericText(address), row.text);
            SetPort(address, 25);  // no port: the path stays as it is
            EXPECT_EQ(NumericText(address), row.text);
        }
    }
}

TEST(StarSocket, CallsWithoutASocketFailCleanly)
{
    // Winsock is started but no socket is created, so each call below meets an invalid handle.
    SocketProbe socket;
    ASSERT_TRUE(socket.StartWinsock());
    // With nothing to close the result is -1; closing during a lookup gives 0 in a later test.
    EXPECT_EQ(socket.CloseSocket(), -1);
    char buffer[16];
    // SendData gives 0 both for an error and for a socket that is merely full. LastSocketError
    // separates the two, and the probe's SendAll depends on that.
    EXPECT_EQ(socket.SendData("x", 1), 0);
    EXPECT_EQ(socket.LastSocketError, WSAENOTSOCK);
    EXPECT_EQ(socket.ReceiveData(buffer, sizeof buffer), 0);
    EXPECT_EQ(socket.LastSocketError, WSAENOTSOCK);
    socket.ConnectSocket();
    EXPECT_EQ(socket.LastSocketError, WSAENOTSOCK);
    EXPECT_FALSE(socket.LocalHostName().empty());
    // Asking for the local name needs no socket, and its success clears the error left by the
    // connect above.
    EXPECT_EQ(socket.LastSocketError, 0);
}

TEST(StarSocket, RefusedConnectArrivesAsConnectNoticeWith10061)
{
    SocketProbe socket;
    socket.TimeoutConnect = 5;
    // False here although the connect notice came: ConnectTo also wants its code to be 0.
    EXPECT_FALSE(socket.ConnectTo("127.0.0.1", ClosedPort()));
    // The probe starts ConnectError at 0xFFFF, so this also shows that a notice really arrived.
    EXPECT_EQ(socket.ConnectError, WSAECONNREFUSED) << socket.Joined();
    EXPECT_TRUE(socket.IsConnected);  // as the notice sets it; the descendant aborts
    socket.CloseSocket();
    EXPECT_FALSE(socket.IsConnected);
    EXPECT_EQ(socket.SocketHandle, INVALID_SOCKET);
}

TEST(StarSocket, SessionNoticesComeInOrderAndDoneComesLast)
{
    ScriptedServer server;
    server.addScript({"S: +OK hello", "C: QUIT", "S: +OK bye", "X"});
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    // The probe then posts WM_DONE from inside its close hook. The posted message must come out
    // after "close", when the component has finished closing.
    socket.PostDoneOnClose = true;
    ASSERT_TRUE(socket.ConnectTo(server.host(), server.port())) << socket.Joined();
    ASSERT_TRUE(WaitUntil([&] { return socket.Received == "+OK hello\r\n"; })) << socket.Joined();
    ASSERT_TRUE(socket.SendAll("QUIT\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("done"); })) << socket.Joined();
    EXPECT_EQ(socket.Received, "+OK hello\r\n+OK bye\r\n");
    EXPECT_TRUE(server.ok()) << server.report();

    // connect, the first ready-to-send, data, close, and the posted done.
    std::vector<std::string> expected{"connect 0", "write"};
    // Read notices are left out of the comparison, since TCP may deliver the same bytes in one
    // piece or several and their number is not fixed.
    std::vector<std::string> got;
    for (const auto& e : socket.Events)
        if (e != "read")
            got.push_back(e);
    expected.push_back("close 0");
    expected.push_back("done");
    EXPECT_EQ(got, expected) << socket.Joined();
    EXPECT_EQ(socket.SocketHandle, INVALID_SOCKET);  // closed after the hook
    EXPECT_FALSE(socket.IsConnected);
}

// Posted notices: never inside the routine that posts them, in the order
// posted, also to a handler that waits for the next one in a nested event
// loop; a handler may end the component with notices still queued.
TEST(StarSocket, PostedNoticesKeepTheirOrderAndReachNestedWaits)
{
    // Differs from WM_DONE, so the handler can ignore other messages by this number alone.
    constexpr UINT kNote = WM_DONE + 1;
    SocketProbe socket;
    std::vector<WPARAM> seen;
    bool nestedGotTwo = false;
    socket.OnWindowMessage = [&](TMessage& m) {
        if (m.Msg != kNote)
            return;
        seen.push_back(m.WParam);
        // Only the first message waits. Its handler is still running when the nested loop delivers
        // the second, which calls the same handler again and makes the count reach 2.
        if (m.WParam == 1)
            nestedGotTwo = WaitUntil([&] { return seen.size() >= 2; }, 5000);
    };
    for (WPARAM n = 1; n <= 3; ++n)
        socket.PostMessage(kNote, n);
    EXPECT_TRUE(seen.empty()) << "handed out only after the posting routine";
    ASSERT_TRUE(WaitUntil([&] { return seen.size() == 3; }, 5000));
    EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3}));
    EXPECT_TRUE(nestedGotTwo);

    // Allocated with new because its own handler deletes it; nothing here may touch it once the
    // loop has run.
    auto* ending = new SocketProbe;
    int handled = 0;
    ending->OnWindowMessage = [&](TMessage& m) {
        if (m.Msg != kNote)
            return;
        // Counted before the delete, which also destroys the member holding this handler. The
        // counter itself belongs to the test and outlives both.
        ++handled;
        delete ending;
    };
    ending->PostMessage(kNote, 1);
    ending->PostMessage(kNote, 2);
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(handled, 1) << "the rest went with the component";
}

TEST(StarSocket, TrickledAndLargeRepliesArriveWhole)
{
    // Numbered lines make each stretch of the 3 MiB different, so a lost, repeated or swapped
    // piece cannot go unnoticed.
    std::string big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += "line " + std::to_string(i) + " of a long reply\r\n";
    ScriptedServer server;
    server.addScript(Script().trickle("+OK slow").sendBytes(big).send(".").hang());
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    ASSERT_TRUE(socket.ConnectTo(server.host(), server.port()));
    const std::string want = "+OK slow\r\n" + big + ".\r\n";
    // Waits for the size and not for equality: surplus bytes then end the wait and fail the
    // comparison below, and the large text is compared just once.
    ASSERT_TRUE(WaitUntil([&] { return socket.Received.size() >= want.size(); }, 30000))
        << socket.Received.size();
    // Plain true or false, so that a mismatch does not print megabytes.
    EXPECT_TRUE(socket.Received == want);
    EXPECT_TRUE(server.ok()) << server.report();
}

TEST(StarSocket, ServerResetArrivesAsCloseOrReadError)
{
    // The server closes while the client still sends: the client learns it
    // through its notices, and no SIGPIPE kills the test.
    ScriptedServer server;
    server.addScript({"S: +OK", "X"});
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    ASSERT_TRUE(socket.ConnectTo(server.host(), server.port()));
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("close"); })) << socket.Joined();
    EXPECT_EQ(socket.Received, "+OK\r\n");
    // By now the close notice has been handled and the handle is invalid, so the send is turned
    // down with WSAENOTSOCK and does not reach the system.
    EXPECT_EQ(socket.SendData("late\r\n", 6), 0);
    EXPECT_EQ(socket.LastSocketError, WSAENOTSOCK);
}

TEST(StarSocket, Ipv6LiteralConnects)
{
    ScriptedServer server(ScriptedServer::Family::IPv6);
    server.addScript({"S: +OK six", "H"});
    // A machine without IPv6 loopback skips the test and does not fail it.
    if (!server.listen())
        GTEST_SKIP() << "no IPv6 loopback here";
    SocketProbe socket;
    socket.SetMail_Server("::1");
    ASSERT_EQ(socket.ServerIP, "::1");
    ASSERT_TRUE(socket.ConnectTo(socket.ServerIP, server.port())) << socket.Joined();
    EXPECT_TRUE(WaitUntil([&] { return socket.Received == "+OK six\r\n"; })) << socket.Joined();
    EXPECT_EQ(socket.AddressText(), "::1");
}

TEST(StarSocket, LookupOfLocalhostConnectsTryingEachAddress)
{
    // "localhost" may give ::1 before 127.0.0.1; the server listens on IPv4
    // only, so the connect must move on to the next address.
    ScriptedServer server;
    server.addScript({"S: +OK four", "H"});
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    ASSERT_TRUE(socket.StartWinsock());
    socket.SetMail_Server("localhost");
    ASSERT_EQ(socket.ServerName, "localhost");
    // The order matters from here on: the lookup's outcome is awaited, its address taken over, the
    // port set, and only then is the connect started.
    socket.CreateSocket();
    socket.ResolveHost(socket.ServerName);
    ASSERT_EQ(socket.LastSocketError, 0);
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("resolved"); })) << socket.Joined();
    ASSERT_EQ(socket.ResolveError, 0);
    socket.UseResolvedAddress();
    socket.SetServerPort(server.port());
    socket.ServerIP = socket.AddressText();
    socket.ConnectSocket();
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("connect"); })) << socket.Joined();
    EXPECT_EQ(socket.ConnectError, 0) << socket.Joined();
    EXPECT_TRUE(WaitUntil([&] { return socket.Received == "+OK four\r\n"; }));
    // The address that answered, for the next session.
    EXPECT_EQ(socket.ServerIP, "127.0.0.1");
}

TEST(StarSocket, FailedLookupsReportResolutionErrors)
{
    // One name that does not exist and three that are malformed: blanks, a label of 300 letters,
    // and no text at all.
    const std::string names[] = {
        "no-such-host.invalid",
        "bad name with blanks",
        std::string(300, 'a') + ".example",
        "",
    };
    for (const auto& name : names) {
        SocketProbe socket;
        ASSERT_TRUE(socket.StartWinsock());
        socket.CreateSocket();
        socket.ResolveHost(name);
        // Starting the lookup succeeds even for a malformed name; the failure comes later through
        // the "resolved" notice, so callers need only one place to handle it.
        ASSERT_EQ(socket.LastSocketError, 0);
        ASSERT_TRUE(WaitUntil([&] { return socket.Has("resolved"); }, 30000)) << name;
        // Which code comes depends on the system's resolver, so any from 11001 to 11004 will do.
        // The range also excludes the probe's initial 0xFFFF.
        EXPECT_GE(socket.ResolveError, WSAHOST_NOT_FOUND) << name;
        EXPECT_LE(socket.ResolveError, WSANO_DATA) << name;
        // The resolved address is left as it was.
        socket.UseResolvedAddress();
        EXPECT_EQ(socket.AddressText(), "255.255.255.255");
    }
}

// Lookups here stop inside a resolver that the test holds, so cancelling, timing out and
// destroying can be done while one is still unanswered. SetUp holds it before each test, and
// Release lets waiting workers go on.
class StarSocketLookup : public ::testing::Test {
protected:
    void SetUp() override { HeldResolver::Hold(); }
    void TearDown() override
    {
        HeldResolver::Release();  // let every worker finish
    }
    // Declared before the context that points to it, so it is built first and destroyed last.
    HeldResolverProvider provider;
    OwnSocketContext own{&provider};
};

TEST_F(StarSocketLookup, CancelledLookupsLateResultIsDropped)
{
    SocketProbe socket{own.Context};
    ASSERT_TRUE(socket.StartWinsock());
    socket.CreateSocket();
    socket.ResolveHost("mail.example");
    ASSERT_EQ(socket.LastSocketError, 0);
    // Waits until the worker has entered the resolver, so the close below meets a running lookup
    // and not one still to start.
    ASSERT_TRUE(WaitUntil([] { return HeldResolver::CallCount() == 1; }));
    EXPECT_EQ(socket.CloseSocket(), 0);
    HeldResolver::Release();
    WaitUntil([] { return false; }, 300);  // time for a late result to show up
    EXPECT_FALSE(socket.Has("resolved")) << socket.Joined();

    // A later lookup on the same component starts and finishes normally.
    socket.CreateSocket();
    socket.ResolveHost("mail.example");
    ASSERT_EQ(socket.LastSocketError, 0);
    // The events were not cleared, but the check above found no "resolved", so only the second
    // lookup can satisfy this.
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("resolved"); })) << socket.Joined();
    EXPECT_EQ(socket.ResolveError, 0);
    socket.UseResolvedAddress();
    EXPECT_EQ(socket.AddressText(), "127.0.0.1");
}

TEST_F(StarSocketLookup, LookupThatNeverAnswersTimesOut)
{
    SocketProbe socket{own.Context};
    // Limits the lookup, as TimeoutConnect limits the connect. The resolver stays held until
    // TearDown, so only this limit can end the wait.
    socket.TimeoutArp = 1;
    ASSERT_TRUE(socket.StartWinsock());
    socket.CreateSocket();
    socket.ResolveHost("mail.example");
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("timeout"); }, 5000)) << socket.Joined();
    EXPECT_FALSE(socket.SocketOpenAtTimeout);  // everything closed before the hook
    EXPECT_FALSE(socket.Has("resolved"));
}

TEST_F(StarSocketLookup, ComponentDestroyedDuringLookupIsSafe)
{
    {
        SocketProbe socket{own.Context};
        ASSERT_TRUE(socket.StartWinsock());
        // The probe goes out of scope with the lookup still held. After Release the worker
        // finishes without its component; nothing is asserted, the test passes if the late result
        // does no harm.
        socket.ResolveHost("mail.example");
    }
    HeldResolver::Release();
    WaitUntil([] { return false; }, 200);
}

TEST(StarSocket, SilentServerEndsTheSessionWithATimeout)
{
    ScriptedServer server;
    server.addScript({"S: +OK hello", "H"});
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    socket.TimeoutConnect = 1;  // also the inactivity limit once connected
    ASSERT_TRUE(socket.ConnectTo(server.host(), server.port()));
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("timeout"); }, 10000)) << socket.Joined();
    // The greeting was read before the countdown ran out, so the time-out comes from the silence
    // after it.
    EXPECT_EQ(socket.Received, "+OK hello\r\n");
    EXPECT_FALSE(socket.SocketOpenAtTimeout);
    EXPECT_EQ(socket.SocketHandle, INVALID_SOCKET);
}

TEST(StarSocket, DataThatKeepsComingRestartsTheCountdown)
{
    ScriptedServer server;
    server.addScript({"S: one", "W: 1100", "S: two", "W: 1100", "S: three", "X"});
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    socket.TimeoutConnect = 5;
    // The two gaps of 1100 ms add up to 2200 ms, above the limit of 2 seconds, so a countdown that
    // did not restart with "two" would run out before "three". The connect limit of 5 is too long
    // to interfere.
    socket.TimeoutIdle = 2;  // shorter than the whole reply, longer than each gap
    ASSERT_TRUE(socket.ConnectTo(server.host(), server.port()));
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("close"); }, 10000)) << socket.Joined();
    EXPECT_FALSE(socket.Has("timeout")) << socket.Joined();
    EXPECT_EQ(socket.Received, "one\r\ntwo\r\nthree\r\n");
}

TEST(StarSocket, NoIdleLimitWhenSwitchedOff)
{
    ScriptedServer server;
    server.addScript({"S: +OK", "H"});
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    socket.TimeoutConnect = 1;
    // Zero switches the limit off once connected. Without this line the connect limit of 1 would
    // apply to the silence, as the silent server test shows, and end the session well within the
    // 2500 ms waited here.
    socket.TimeoutIdle = 0;
    ASSERT_TRUE(socket.ConnectTo(server.host(), server.port()));
    WaitUntil([] { return false; }, 2500);
    EXPECT_FALSE(socket.Has("timeout")) << socket.Joined();
}

std::string Payload(std::size_t size)
{
    std::string bytes;
    // The loop stops after the line that reaches the size, so the text can be slightly longer than
    // asked; the extra 64 bytes make room for that line.
    bytes.reserve(size + 64);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += "payload line " + std::to_string(i) + "\r\n";
    return bytes;
}

TEST(StarSocket, SendUnderBackPressureWaitsAndDeliversEverything)
{
    // The peer does not read for a while: the sender must wait in the event
    // loop (no spinning) and every byte must arrive once the peer reads.
    const std::string payload = Payload(6 * 1024 * 1024) + "END\r\n";
    ScriptedServer server;
    server.addScript(Script().pause(1500).expectUntil("END").hang());
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    ASSERT_TRUE(socket.ConnectTo(server.host(), server.port()));
    // SendAll runs the event loop itself whenever the socket refuses data, so this returns only
    // when all bytes were taken or the sending failed.
    ASSERT_TRUE(socket.SendAll(payload)) << socket.LastSocketError;
    ASSERT_TRUE(server.waitFinished(30000)) << server.report();
    EXPECT_TRUE(server.received(0) == payload) << server.received(0).size();
    EXPECT_GT(socket.Refusals, 0);      // it really was held up
    EXPECT_LT(socket.Refusals, 20000);  // each refusal waited for an event
    EXPECT_TRUE(server.ok()) << server.report();
}

TEST(StarSocket, QueuedBulkSendDrainsInTheEventLoop)
{
    const std::string payload = Payload(4 * 1024 * 1024) + "END\r\n";
    ScriptedServer server;
    server.addScript(Script().pause(500).expectUntil("END").send("250 OK").hang());
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    ASSERT_TRUE(socket.ConnectTo(server.host(), server.port()));
    // Drops what the connect recorded, so that a "write" from then does not satisfy the wait
    // further down.
    socket.Events.clear();
    // Pieces of 1000 bytes; substr shortens the last one by itself. Nothing is asked of the socket
    // until FlushData.
    for (std::size_t at = 0; at < payload.size(); at += 1000)
        socket.QueueData(std::string_view(payload).substr(at, 1000));
    // Gives the number of bytes still queued. The payload of over 4 MiB is meant to exceed what
    // the system takes at once while the server pauses, so some must remain and be sent by the
    // event loop.
    const std::size_t left = socket.FlushData();
    EXPECT_EQ(socket.LastSocketError, 0);
    EXPECT_GT(left, 0u);
    EXPECT_EQ(socket.PendingData(), left);
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("write"); }, 30000)) << socket.Joined();
    // The "write" notice stands for an empty queue, not merely for a socket that takes data again.
    EXPECT_EQ(socket.PendingData(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return socket.Received == "250 OK\r\n"; }, 30000));
    EXPECT_TRUE(server.received(0) == payload);
}

TEST(StarSocket, ConnectToUnreachableAddressFailsWithoutTimingOut)
{
    SocketProbe socket;
    ASSERT_TRUE(socket.StartWinsock());
    socket.CreateSocket();
    socket.SetServerAddress("no address");  // INADDR_NONE
    socket.SetServerPort(25);
    socket.ConnectSocket();
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("connect"); }, 5000)) << socket.Joined();
    // The code depends on the routing of the machine, so only a failure is required; the wait
    // above has shown that the notice came.
    EXPECT_NE(socket.ConnectError, 0);
}

}  // namespace
}  // namespace fervane::net

namespace fervane::net {
namespace {

// A listener whose accept queue is full: further connects get no answer.
class BlackHole {
public:
    // Listens with the smallest queue and then fills it with connects of its own. If setting up
    // the listener fails, Port stays 0, which the test checks before using it.
    BlackHole()
    {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sin;
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || ::listen(FListener, 0) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&sin), &length) != 0)
            return;
        Port = ntohs(sin.sin_port);
        // The sockets do not block, so a connect left hanging does not hold up the constructor.
        // Their results are ignored, as some are expected to stay unanswered.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
            // Kept open until the destructor, because closing them could free places in the queue.
            FFillers.push_back(fd);
        }
    }
    ~BlackHole()
    {
        for (const int fd : FFillers)
            ::close(fd);
        ::close(FListener);
    }
    std::uint16_t Port = 0;

private:
    int FListener = -1;
    std::vector<int> FFillers;
};

TEST(StarSocket, ConnectWithoutAnswerTimesOut)
{
    BlackHole hole;
    ASSERT_NE(hole.Port, 0);
    SocketProbe socket;
    socket.TimeoutConnect = 1;
    ASSERT_TRUE(socket.StartWinsock());
    socket.CreateSocket();
    socket.SetServerAddress("127.0.0.1");
    socket.SetServerPort(hole.Port);
    socket.ConnectSocket();
    ASSERT_EQ(socket.LastSocketError, 0);
    // Ends on either notice, since kernels differ in how they treat a full queue. If the connect
    // was answered, there is no time-out to test and the test is skipped.
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("timeout") || socket.Has("connect"); }, 10000));
    if (socket.Has("connect"))
        GTEST_SKIP() << "this kernel answered the connect: " << socket.Joined();
    EXPECT_FALSE(socket.SocketOpenAtTimeout);
    EXPECT_FALSE(socket.IsConnected);
}

}  // namespace
}  // namespace fervane::net

namespace fervane::net {
namespace {

TEST(StarSocket, NoticesOfAClosedSocketNeverReachTheNextOne)
{
    // The connect posts "connected" and "ready to send" together. A hook that
    // closes at "connected" and connects anew must not get the old socket's
    // "ready to send" for the new one.
    ScriptedServer first;
    first.addScript({"H"});
    ScriptedServer second;
    second.addScript({"H"});
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(second.listen());
    SocketProbe socket;
    bool reconnected = false;
    // Replaces the probe's own hook, so ConnectError is no longer kept. That is why the test
    // connects by hand: ConnectTo would report failure.
    socket.OnSocketConnect = [&](TStarSocket& s) {
        socket.Events.push_back("connect " + std::to_string(s.LastSocketError));
        // The second connection calls this hook too; without the return it would reconnect without
        // end.
        if (reconnected)
            return;
        reconnected = true;
        s.CloseSocket();
        s.CreateSocket();
        s.SetServerAddress(second.host());
        s.SetServerPort(second.port());
        s.ConnectSocket();
    };
    ASSERT_TRUE(socket.StartWinsock());
    socket.CreateSocket();
    socket.SetServerAddress(first.host());
    socket.SetServerPort(first.port());
    socket.ConnectSocket();
    // Three events are the expected total, and the short wait after them gives a fourth the chance
    // to appear. A second "write" would be the old socket's.
    ASSERT_TRUE(WaitUntil([&] { return socket.Events.size() >= 3; }, 5000)) << socket.Joined();
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(socket.Events, (std::vector<std::string>{"connect 0", "connect 0", "write"})) << socket.Joined();
}

}  // namespace
}  // namespace fervane::net

namespace fervane::net {
namespace {

// Lookups here return a list of addresses that each test sets, so the move from one address to the
// next can be checked without a real name server.
class StarSocketAddresses : public ::testing::Test {
protected:
    // Looks "mail.example" up and connects to what it gives, on `port`.
    void Connect(SocketProbe& socket, std::uint16_t port)
    {
        // An ASSERT in a helper leaves only the helper, so the checks that follow it in the test
        // still run.
        ASSERT_TRUE(socket.LookUpAndConnect("mail.example", port)) << socket.Joined();
    }
    ListResolverProvider provider;
    OwnSocketContext own{&provider};
};

TEST_F(StarSocketAddresses, NextAddressIsTriedAndRemembered)
{
    ScriptedServer server;  // on 127.0.0.1 only: 127.0.0.2 refuses
    server.addScript({"S: +OK", "H"});
    ASSERT_TRUE(server.listen());
    // The refusing address comes first, so success shows that the second was tried. The list is
    // static and must be set before the lookup.
    ListResolverProvider::Addresses = {"127.0.0.2", "127.0.0.1"};
    SocketProbe socket{own.Context};
    Connect(socket, server.port());
    EXPECT_EQ(socket.ConnectError, 0) << socket.Joined();
    EXPECT_EQ(socket.ServerIP, "127.0.0.1");
    EXPECT_EQ(std::count(socket.Events.begin(), socket.Events.end(), "connect 0"), 1) << socket.Joined();
    EXPECT_TRUE(WaitUntil([&] { return socket.Received == "+OK\r\n"; }));
}

TEST_F(StarSocketAddresses, AllAddressesFailingGiveOneConnectNotice)
{
    ListResolverProvider::Addresses = {"127.0.0.2", "127.0.0.3"};
    SocketProbe socket{own.Context};
    Connect(socket, ClosedPort());
    EXPECT_EQ(socket.ConnectError, WSAECONNREFUSED) << socket.Joined();
    // Counts by prefix, so a connect notice with any code is included. LookUpAndConnect has
    // already waited 50 ms for a late second one.
    int connects = 0;
    for (const auto& e : socket.Events)
        connects += e.rfind("connect", 0) == 0 ? 1 : 0;
    EXPECT_EQ(connects, 1) << socket.Joined();
}

}  // namespace
}  // namespace fervane::net

namespace fervane::net {
namespace {

TEST(StarSocket, StoppedCountdownStaysOffUntilTheNextSend)
{
    // A kept connection between two messages: no time-out while nothing is
    // asked of the server; the next command arms it again.
    ScriptedServer server;
    server.addScript({"S: 220 ready", "C: NOOP", "H"});
    ASSERT_TRUE(server.listen());
    SocketProbe socket;
    socket.TimeoutConnect = 1;
    ASSERT_TRUE(socket.ConnectTo(server.host(), server.port()));
    ASSERT_TRUE(WaitUntil([&] { return socket.Received == "220 ready\r\n"; }));
    // Zero stops the countdown that the greeting left running. The 1600 ms waited next are longer
    // than the limit of 1 second, so one still running would show.
    socket.StartTimeout(0);
    WaitUntil([] { return false; }, 1600);
    EXPECT_FALSE(socket.Has("timeout")) << socket.Joined();
    // Sending arms the countdown again with the earlier limit. The server takes the command and
    // stays silent, so this time the time-out must come.
    ASSERT_TRUE(socket.SendAll("NOOP\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return socket.Has("timeout"); }, 5000)) << socket.Joined();
    EXPECT_TRUE(server.ok()) << server.report();
}

}  // namespace
}  // namespace fervane::net
