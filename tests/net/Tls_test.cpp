// TLS over the socket component: the handshake in the event loop, plain text
// both ways once it is done, and the certificate checks (trust store, host
// name, validity, pinned fingerprint).
#include "net/TlsSession.h"
#include "net/TokenCommand.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TestPki.h"
#include "tests/net/SocketProbe.h"
#include "tests/net/TlsServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

namespace fervane::net {
namespace {

// The suite shares one certificate authority and issues certificates from it per test. Run drives
// a whole client session against a TlsServer and returns an Outcome, so those tests differ only in
// certificate, options and expected result.
class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Building this sets SSL_CERT_FILE and SSL_CERT_DIR for the process, so it has to happen
        // before a client session looks up its trust store.
        trust_ = new TrustedTestCa;
        pki_ = &trust_->Pki;
    }
    static void TearDownTestSuite()
    {
        // Also unsets the two environment variables. pki_ points into this object and dangles from
        // here on.
        delete trust_;
    }

    // The error starts at 0xFFFF, so a handshake that never reports back cannot pass for success,
    // which is 0.
    struct Outcome {
        bool done = false;
        std::uint16_t error = 0xFFFF;
        std::string reason;
        std::string received;
    };

    // Connects to the server, runs the handshake, sends one line and reads
    // the greeting and the echo.
    static Outcome Run(TlsServer& server, const TTlsOptions& options)
    {
        SocketProbe probe;
        probe.TimeoutConnect = 10;
        Outcome out;
        probe.OnTlsDone = [&](TStarSocket& s) {
            out.done = true;
            out.error = s.LastSocketError;
            out.reason = s.TlsError();
            if (s.LastSocketError == 0)
                static_cast<SocketProbe&>(s).SendAll("ping\r\n");
        };
        // Started in the connect notice, as the mail components do: a read
        // notice handled before it would take the server's bytes as plain text.
        std::uint16_t startError = 0xFFFF;
        // The init-capture copies the probe's existing handler before the assignment replaces it.
        // Calling that copy first keeps the probe's own handling of the connect notice.
        probe.OnSocketConnect = [&, noted = probe.OnSocketConnect](TStarSocket& s) {
            noted(s);
            s.StartTls(options);
            startError = s.LastSocketError;
        };
        EXPECT_TRUE(probe.ConnectTo("127.0.0.1", server.port()));
        // Still 0xFFFF if the connect notice never ran, so this checks both that StartTls was
        // reached and that it began without an error.
        EXPECT_EQ(startError, 0);
        // The result is not checked here: on a timeout the Outcome keeps done false and error
        // 0xFFFF, which the callers' expectations catch.
        fixtures::WaitUntil([&] { return out.done; }, 10000);
        if (out.error == 0)
            fixtures::WaitUntil([&] { return probe.Received.find("echo ping\r\n") != std::string::npos; }, 10000);
        out.received = probe.Received;
        return out;
    }

    // trust_ owns the authority; pki_ only borrows its Pki member.
    static TrustedTestCa* trust_;
    static testing::TestPki* pki_;
};

TrustedTestCa* TlsTest::trust_ = nullptr;
testing::TestPki* TlsTest::pki_ = nullptr;

TEST_F(TlsTest, VerifiedHandshakeCarriesPlainTextBothWays)
{
    const auto good = pki_->issue("good", {"localhost"}, {"127.0.0.1"});
    for (const char* host : {"localhost", "127.0.0.1"}) {
        // A TlsServer accepts a single connection, so each pass needs its own.
        TlsServer server(good.certFile, good.keyFile);
        const Outcome out = Run(server, {host, {}});
        EXPECT_TRUE(out.done) << host;
        EXPECT_EQ(out.error, 0) << host << ": " << out.reason;
        EXPECT_EQ(out.received, "hello\r\necho ping\r\n") << host;
    }
}

TEST_F(TlsTest, BadCertificatesAreRefusedWithTheReason)
{
    // Signed by the trusted authority but issued for another name, so with "localhost" as the host
    // only the name check can fail.
    const auto other = pki_->issue("other", {"mail.other.test"}, {});
    // The validity window lies wholly in the past, while name and signer are fine.
    const auto expired = pki_->issue("expired", {"localhost"}, {"127.0.0.1"}, -30, -1);
    const auto self = pki_->issue("self", {"localhost"}, {"127.0.0.1"}, -1, 30, true);
    const struct {
        const testing::TestPki::Issued& cert;
        std::string pin;
        const char* reason;
    } cases[] = {
        {other, {}, "hostname mismatch"},
        {expired, {}, "certificate has expired"},
        {self, {}, "self-signed certificate"},
        {self, other.sha256, "does not match the pinned fingerprint"},
        {self, "12:34", "not a SHA-256 fingerprint"},
    };
    // The error code is the same for each row, so the reason text is what tells the checks apart.
    // In the pin rows, other.sha256 is well formed but belongs to another certificate, while
    // "12:34" has 4 hex digits instead of 64. The empty received text shows that not even the
    // greeting got through.
    for (const auto& c : cases) {
        TlsServer server(c.cert.certFile, c.cert.keyFile);
        const Outcome out = Run(server, {"localhost", c.pin});
        EXPECT_TRUE(out.done) << c.reason;
        EXPECT_EQ(out.error, WSAECONNABORTED) << c.reason;
        EXPECT_NE(out.reason.find(c.reason), std::string::npos) << out.reason;
        EXPECT_EQ(out.received, "") << c.reason;
    }
}

TEST_F(TlsTest, PinnedSelfSignedCertificateIsAccepted)
{
    const auto self = pki_->issue("pinned", {"elsewhere.test"}, {}, -1, 30, true);
    std::string pin;  // written as a viewer shows it: upper case, colons
    // Takes two hex digits at a time, with a colon before each pair but the first: "ab12" becomes
    // "AB:12".
    for (std::size_t i = 0; i < self.sha256.size(); i += 2)
        pin += (pin.empty() ? "" : ":") + QString::fromStdString(self.sha256.substr(i, 2)).toUpper().toStdString();
    TlsServer server(self.certFile, self.keyFile);
    const Outcome out = Run(server, {"127.0.0.1", pin});
    EXPECT_EQ(out.error, 0) << out.reason;
    EXPECT_EQ(out.received, "hello\r\necho ping\r\n");
}

TEST_F(TlsTest, PlainTextBeforeTheHandshakeMakesItFail)
{
    const auto good = pki_->issue("good2", {"localhost"}, {"127.0.0.1"});
    TlsServer server(good.certFile, good.keyFile, "+OK injected\r\n");
    fixtures::WaitUntil([] { return false; }, 200);  // the bytes are there before the handshake
    const Outcome out = Run(server, {"localhost", {}});
    EXPECT_EQ(out.error, WSAECONNABORTED);
    EXPECT_FALSE(out.reason.empty());
    // The injected line must not surface as received data either.
    EXPECT_EQ(out.received, "");
}

TEST_F(TlsTest, ServerClosingDuringTheHandshakeIsATlsFailureNotAClose)
{
    fixtures::ScriptedServer server;
    server.addScript({"W: 100", "X"});  // takes the hello, then hangs up
    ASSERT_TRUE(server.listen());
    SocketProbe probe;
    probe.TimeoutConnect = 10;
    // Starts at 0 because the wait below ends on a nonzero error; a handshake that succeeded would
    // run into the timeout and fail the test.
    std::uint16_t error = 0;
    std::string reason;
    probe.OnTlsDone = [&](TStarSocket& s) {
        error = s.LastSocketError;
        reason = s.TlsError();
    };
    ASSERT_TRUE(probe.ConnectTo(server.host(), server.port()));
    probe.StartTls({"localhost", {}});
    ASSERT_TRUE(fixtures::WaitUntil([&] { return error != 0; })) << probe.Joined();
    EXPECT_EQ(error, WSAECONNABORTED);
    EXPECT_NE(reason.find("during the TLS handshake"), std::string::npos) << reason;
    // Gives a late close notice time to arrive before its absence is checked.
    fixtures::WaitUntil([] { return false; }, 50);
    EXPECT_FALSE(probe.Has("close")) << probe.Joined();
    EXPECT_EQ(probe.SocketHandle, INVALID_SOCKET);
}

TEST_F(TlsTest, SilentServerEndsTheHandshakeWithTheTimeout)
{
    // A listener that never answers the handshake.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one, which getsockname reads back.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ::listen(fd, 1);
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    SocketProbe probe;
    probe.TimeoutConnect = 1;
    bool done = false;
    probe.OnTlsDone = [&](TStarSocket&) { done = true; };
    // Succeeds although accept is never called: the kernel completes the TCP connection from the
    // listen backlog. The timeout seen below therefore belongs to the handshake, not to the
    // connect.
    ASSERT_TRUE(probe.ConnectTo("127.0.0.1", ntohs(sin.sin_port)));
    probe.StartTls({"localhost", {}});
    EXPECT_TRUE(fixtures::WaitUntil([&] { return probe.Has("timeout"); }, 10000)) << probe.Joined();
    // A timeout has its own notice; the handshake-done notice must not come as well.
    EXPECT_FALSE(done);
    EXPECT_EQ(probe.SocketHandle, INVALID_SOCKET);
    ::close(fd);
}

TEST(TlsFingerprint, NormalizedOrRefused)
{
    // A SHA-256 digest is 32 bytes, hence 64 hex digits.
    const std::string hex(64, 'a');
    EXPECT_EQ(NormalizeFingerprint(hex), hex);
    // Colons are dropped wherever they stand and case is folded: 2 + 62 digits make 64. The
    // refused inputs below have 65 digits, a non-hex "g" in 64 characters, and nothing at all.
    EXPECT_EQ(NormalizeFingerprint("AA:" + std::string(62, 'A')), hex);
    EXPECT_EQ(NormalizeFingerprint(hex + "a"), "");
    EXPECT_EQ(NormalizeFingerprint(std::string(63, 'a') + "g"), "");
    EXPECT_EQ(NormalizeFingerprint(""), "");
}

}  // namespace
}  // namespace fervane::net

namespace fervane::net {
namespace {

// Quotes and backslashes group characters as in a shell, but $HOME, semicolons and backticks stay
// literal text. A quoted empty string still counts as a word, an unclosed quote is refused, and an
// empty line succeeds with no words.
TEST(TokenCommandLine, SplitIntoWordsWithoutExpansion)
{
    const struct {
        const char* line;
        std::vector<std::string> words;
        bool ok;
    } cases[] = {
        {"helper --user a@b.c", {"helper", "--user", "a@b.c"}, true},
        {"  sh -c 'exit 3'  ", {"sh", "-c", "exit 3"}, true},
        {"a \"b \\\"c\\\" $HOME\" d\\ e", {"a", "b \"c\" $HOME", "d e"}, true},
        {"x ''", {"x", ""}, true},
        {"x; rm -rf y `z`", {"x;", "rm", "-rf", "y", "`z`"}, true},
        {"broken 'quote", {}, false},
        {"", {}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        EXPECT_EQ(SplitCommandLine(c.line, words), c.ok) << c.line;
        // After a refusal the contents of words are left unchecked, so callers should not rely on
        // them.
        if (c.ok) {
            EXPECT_EQ(words, c.words) << c.line;
        }
    }
}

}  // namespace
}  // namespace fervane::net
