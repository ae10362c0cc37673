// The fake server itself: the POP3 and SMTP fault tables rely on it reporting
// what went wrong instead of passing silently.
#include "tests/fixtures/ScriptedServer.h"
#include "tests/net/SocketProbe.h"

#include <gtest/gtest.h>

namespace fervane::net {
namespace {

using fixtures::Script;
using fixtures::ScriptedServer;
using fixtures::WaitUntil;

// Sends all three lines at once. "USER ann" differs from the script, "anything" meets the
// wildcard, and "PASS x" has the right text but a bare line feed. That gives two mismatches and
// shows that the script goes on after the first.
TEST(ScriptedServer, RecordsAWrongLineAndABareLineFeed)
{
    ScriptedServer server;
    server.addScript({"S: +OK", "C: USER joe", "C: *", "C: PASS x", "H"});
    ASSERT_TRUE(server.listen());
    SocketProbe client;
    ASSERT_TRUE(client.ConnectTo(server.host(), server.port()));
    ASSERT_TRUE(client.SendAll("USER ann\r\nanything\r\nPASS x\n"));
    ASSERT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_FALSE(server.ok());
    // Must be an ASSERT, since the next lines index both entries.
    ASSERT_EQ(server.mismatches().size(), 2u) << server.report();
    EXPECT_NE(server.mismatches()[0].find("expected \"USER joe\", received \"USER ann\""), std::string::npos);
    EXPECT_NE(server.mismatches()[1].find("not ended by CR LF"), std::string::npos);
    EXPECT_NE(server.report().find("USER ann"), std::string::npos);
    // Lines are recorded without their endings, the wrongly ended one included.
    EXPECT_EQ(server.receivedLines(0), (std::vector<std::string>{"USER ann", "anything", "PASS x"}));
}

TEST(ScriptedServer, ClientClosingWhileALineIsExpectedIsAMismatch)
{
    ScriptedServer server;
    server.addScript({"S: +OK", "C: QUIT", "S: +OK bye"});
    ASSERT_TRUE(server.listen());
    {
        SocketProbe client;
        ASSERT_TRUE(client.ConnectTo(server.host(), server.port()));
        // Waits for the greeting, so the script has moved on to the expected QUIT when the client
        // closes.
        ASSERT_TRUE(WaitUntil([&] { return client.Received == "+OK\r\n"; }));
        client.CloseSocket();
    }
    ASSERT_TRUE(server.waitClientClosed(0, 5000)) << server.report();
    // Finished means that the script has ended, not that it went well; only ok() tells that.
    EXPECT_TRUE(server.finished());
    EXPECT_FALSE(server.ok());
    EXPECT_NE(server.report().find("closed by the client while waiting for C: QUIT"), std::string::npos)
        << server.report();
}

TEST(ScriptedServer, ConnectionsBeyondTheScriptsAreClosedAndCounted)
{
    ScriptedServer server;
    // There is a single script, so the second connection below has nothing to play and makes ok()
    // false.
    server.addScript({"S: first", "X"});
    ASSERT_TRUE(server.listen());
    SocketProbe one;
    ASSERT_TRUE(one.ConnectTo(server.host(), server.port()));
    ASSERT_TRUE(WaitUntil([&] { return one.Has("close"); })) << one.Joined();
    EXPECT_EQ(one.Received, "first\r\n");
    EXPECT_TRUE(server.ok()) << server.report();

    SocketProbe two;
    // The result is not checked: the server may close so early that the client sees a failed
    // connect instead of a close, and the wait below accepts either.
    two.ConnectTo(server.host(), server.port());
    ASSERT_TRUE(WaitUntil([&] { return two.Has("close") || two.ConnectError != 0; })) << two.Joined();
    EXPECT_TRUE(two.Received.empty());
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_FALSE(server.ok());
}

TEST(ScriptedServer, BadScriptLineIsReported)
{
    ScriptedServer server;
    // "Q" is an unknown command, and "W" is known but needs a number. Both must be reported, so
    // the first bad line must not hide the second.
    server.addScript({"S: hi", "Q: what", "W: soon"});
    ASSERT_TRUE(server.listen());
    SocketProbe client;
    ASSERT_TRUE(client.ConnectTo(server.host(), server.port()));
    ASSERT_TRUE(server.waitFinished(5000));
    EXPECT_FALSE(server.ok());
    EXPECT_NE(server.report().find("bad script line: Q: what"), std::string::npos) << server.report();
    EXPECT_NE(server.report().find("bad script line: W: soon"), std::string::npos) << server.report();
}

TEST(ScriptedServer, RawBytesAndEscapes)
{
    ScriptedServer server;
    // The doubled backslashes leave the escapes for the server to decode. The CR LF after the dot
    // is split between two sends with a pause in between, and nothing is added to the raw bytes.
    server.addScript({"R: +OK\\r\\n.\\r", "W: 50", "R: \\n\\x00\\\\", "H"});
    ASSERT_TRUE(server.listen());
    SocketProbe client;
    ASSERT_TRUE(client.ConnectTo(server.host(), server.port()));
    // The length is given because of the zero byte: 5 for "+OK" and its ending, 3 for the dot
    // line, then the zero and the backslash make 10.
    const std::string want("+OK\r\n.\r\n\0\\", 10);
    ASSERT_TRUE(WaitUntil([&] { return client.Received.size() >= want.size(); }));
    EXPECT_EQ(client.Received, want);
    EXPECT_TRUE(server.ok()) << server.report();
}

TEST(ScriptedServer, ResetArrivesAsCloseWithConnectionReset)
{
    ScriptedServer server;
    server.addScript({"S: +OK", "C: *", "A"});
    ASSERT_TRUE(server.listen());
    SocketProbe client;
    ASSERT_TRUE(client.ConnectTo(server.host(), server.port()));
    ASSERT_TRUE(WaitUntil([&] { return client.Received == "+OK\r\n"; }));
    // This line moves the script past its wildcard to the reset. It is sent only once the greeting
    // has been read, because a reset can discard data the client has not yet taken.
    ASSERT_TRUE(client.SendAll("NOOP\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return client.Has("close"); })) << client.Joined();
    // 10054 is WSAECONNRESET, so the close notice carries the Winsock code and not the errno
    // value.
    EXPECT_TRUE(client.Has("close 10054")) << client.Joined();
    EXPECT_EQ(client.SocketHandle, INVALID_SOCKET);
    EXPECT_TRUE(server.ok()) << server.report();
}

}  // namespace
}  // namespace fervane::net
