// GetMail over TLS: STLS and implicit TLS against Dovecot with ssl = required,
// the login with an OAuth2 token (AUTH XOAUTH2), and the cases where the
// session must end rather than go on in plain text: STLS refused, text slipped
// in after the reply to STLS, a certificate that does not check, a token
// command that fails or hangs, or a cancel while it runs.
#include "net/SaslAuth.h"
#include "pop3/GetMail.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TestPki.h"
#include "tests/net/TlsServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

using namespace fervane::pop3;
using fervane::fixtures::ScriptedServer;
using fervane::fixtures::WaitUntil;
using fervane::settings::TTlsMode;
using fervane::net::TrustedTestCa;
using fervane::testing::Dovecot;
using fervane::testing::TestPki;

namespace {

// Fixture shared by the tests here: the certificates are issued once for the whole suite, while
// each session gets its own Client, which drives a GetMail and records what its callbacks report
// so that a test can check it afterwards.
class GetMailTls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // trust_ owns the PKI and pki_ merely points into it, so this object has to exist before
        // the certificates below are issued, and pki_ needs no delete of its own.
        trust_ = new TrustedTestCa;
        pki_ = &trust_->Pki;
        good_ = pki_->issue("pop", {"localhost"}, {"127.0.0.1"});
        // Carries the same host name and address as good_, so when a client refuses it the cause
        // is the signature and not a name that fails to match.
        self_ = pki_->issue("self", {"localhost"}, {"127.0.0.1"}, -1, 30, true);
    }
    static void TearDownTestSuite()
    {
        delete trust_;
    }

    struct Client {
        GetMail gm;
        std::vector<std::string> lines;
        // The message being received; it is moved to messages when OnMessageLoaded fires.
        std::string current;
        std::vector<std::string> messages;  // each as stored: lines with CR LF
        std::vector<std::pair<GetMailError, std::string>> errors;
        std::vector<std::string> sent;
        int loaded = 0;
        bool done = false;

        // The handlers capture this, so a Client has to stay where it was built: in a copied or
        // moved one they would still write to the old object.
        Client(const std::string& server, std::uint16_t port, TTlsMode mode)
        {
            gm.SetMail_Server(server);
            gm.Mail_Port = port;
            gm.Security = mode;
            gm.TimeoutConnect = 10;
            gm.OnMailError = [this](GetMail&, GetMailError e, const std::string& t) { errors.emplace_back(e, t); };
            // Keeps the Data_Sent notices alone. They hold what the client says it sent, with
            // secrets masked, so they show the order of commands but not the bytes on the wire.
            gm.OnMailInfo = [this](GetMail&, GetMailInfo i, const std::string& t) {
                if (i == GetMailInfo::Data_Sent)
                    sent.push_back(t);
            };
            // Lines are handed over without their line end, so CR LF is put back to make the
            // stored message comparable byte for byte with the original.
            gm.OnMessageData = [this](GetMail&, const std::string& line) {
                lines.push_back(line);
                current += line + "\r\n";
            };
            gm.OnMessageLoaded = [this](GetMail&) {
                ++loaded;
                // A moved-from string is valid but its content is unspecified, so the clear that
                // follows is what guarantees the next message starts empty.
                messages.push_back(std::move(current));
                current.clear();
            };
            gm.OnDone = [this](GetMail&) { done = true; };
        }
        // Starts the session and waits up to 30 seconds for OnDone. done is never set back to
        // false, so a Client is good for one Run: a second would return without waiting.
        void Run()
        {
            gm.SetMail_Action(TGetMailAction::Get_Mail);
            EXPECT_TRUE(WaitUntil([&] { return done; }, 30000));
        }
        // Puts the recorded errors on one line each, as number and text, for use in failure
        // messages.
        std::string Errors() const
        {
            std::string out;
            for (const auto& e : errors)
                out += std::to_string(static_cast<int>(e.first)) + ": " + e.second + "\n";
            return out;
        }
    };

    static TrustedTestCa* trust_;
    static TestPki* pki_;
    static TestPki::Issued good_;
    static TestPki::Issued self_;
};

TrustedTestCa* GetMailTls::trust_ = nullptr;
TestPki* GetMailTls::pki_ = nullptr;
TestPki::Issued GetMailTls::good_;
TestPki::Issued GetMailTls::self_;

TEST_F(GetMailTls, DovecotRequiringTlsServesStlsAndImplicitTls)
{
    Dovecot pop;
    pop.enableTls(QString::fromStdString(good_.certFile), QString::fromStdString(good_.keyFile));
    FERVANE_START_DOVECOT(pop);
    pop.addMessage("Subject: one\n\nfirst\n");
    pop.addMessage("Subject: two\n\nsecond\n");
    // A large one: many TLS records, read as they come.
    QByteArray big = "Subject: big\n\n";
    // Line i holds i % 999 copies of a letter that cycles through the alphabet, so lengths run
    // from 0 to 998 and a line with CR LF stays within 1000 octets. 999 lines make 499,500 bytes,
    // so the loop goes a little over six times through the lengths to reach 3 MiB.
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += QByteArray(i % 999, static_cast<char>('a' + i % 26)) + "\n";
    pop.addMessage(big);
    // QByteArray::replace changes big itself, so this has to come after addMessage was given the
    // text with bare LF. The result is the form in which the client should deliver it.
    const std::string bigCrLf = big.replace("\n", "\r\n").toStdString();
    for (const TTlsMode mode : {TTlsMode::StartTls, TTlsMode::Implicit}) {
        // The certificate is issued for both, so this covers the check against a host name and the
        // check against an IP address.
        for (const char* server : {"localhost", "127.0.0.1"}) {
            Client c(server, mode == TTlsMode::Implicit ? pop.tlsPort() : pop.port(), mode);
            c.gm.User_ID = pop.user().toStdString();
            c.gm.User_Password = pop.password().toStdString();
            c.Run();
            EXPECT_TRUE(c.errors.empty()) << c.Errors();
            // All four sessions read the same mailbox and expect all three messages, so a session
            // must leave the mail on the server.
            EXPECT_EQ(c.loaded, 3) << server;
            // Looks for exactly one identical message anywhere in the list, so the test does not
            // depend on the order of delivery.
            EXPECT_EQ(std::count(c.messages.begin(), c.messages.end(), bigCrLf), 1) << server;
            EXPECT_EQ(c.gm.Last_Error, GetMailError::No_Error);
            // The password is never in a notice.
            for (const auto& s : c.sent)
                EXPECT_EQ(s.find(pop.password().toStdString()), std::string::npos) << s;
            if (mode == TTlsMode::StartTls) {
                // ASSERT rather than EXPECT, because the lines below index into sent.
                ASSERT_GE(c.sent.size(), 3u);
                EXPECT_EQ(c.sent[0], "CAPA\r\n");
                EXPECT_EQ(c.sent[1], "STLS\r\n");
                EXPECT_EQ(c.sent[2], "CAPA\r\n");  // asked again inside TLS
            }
        }
    }
}

TEST_F(GetMailTls, CertificateThatDoesNotCheckEndsTheSessionBeforeTheLogin)
{
    // A self-signed certificate: refused, unless its fingerprint is pinned.
    for (const bool pinned : {false, true}) {
        fervane::net::TlsServer server(self_.certFile, self_.keyFile, {}, "+OK ready\r\n",
                                       [](const std::string& line) -> std::string {
                                           if (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0)
                                               return "+OK\r\n";
                                           // An empty list: there is nothing to fetch, so the
                                           // session goes from here to QUIT.
                                           if (line == "UIDL")
                                               return "+OK\r\n.\r\n";
                                           if (line == "QUIT")
                                               return "+OK bye\r\n";
                                           return "-ERR\r\n";
                                       });
        Client c("localhost", server.port(), TTlsMode::Implicit);
        c.gm.User_ID = "joe";
        c.gm.User_Password = "pw";
        if (pinned)
            c.gm.Certificate_SHA256 = self_.sha256;
        c.Run();
        if (pinned) {
            EXPECT_TRUE(c.errors.empty()) << c.Errors();
            // QUIT reaching the server shows that the pinned session ran to its normal end and did
            // not just stop without an error.
            EXPECT_NE(server.received().find("QUIT\r\n"), std::string::npos);
        } else {
            ASSERT_EQ(c.errors.size(), 1u) << c.Errors();
            EXPECT_EQ(c.errors[0].first, GetMailError::TLS_Failed);
            EXPECT_NE(c.errors[0].second.find("self-signed certificate"), std::string::npos) << c.Errors();
            // Not even CAPA may go out, so the session ended at the handshake, before any POP3
            // command.
            EXPECT_TRUE(c.sent.empty());
        }
    }
}

TEST_F(GetMailTls, StlsRefusedOrTextAfterItsReplyEndsTheSessionWithoutPlainText)
{
    // The scripts differ in how the second reply arrives: in the "R:" entry both replies stand
    // together, so the extra text comes along with the answer to STLS, while the last case sends
    // them as two entries.
    const struct {
        const char* name;
        std::vector<std::string> script;
        const char* reason;
    } cases[] = {
        {"refused", {"S: +OK ready", "C: CAPA", "S: -ERR", "C: STLS", "S: -ERR not now", "H"}, "refused STLS"},
        {"no capability list, refused",
         {"S: +OK ready", "C: CAPA", "S: +OK", "S: USER", "S: .", "C: STLS", "S: -ERR", "H"},
         "refused STLS"},
        {"injected with the reply",
         {"S: +OK ready", "C: CAPA", "S: -ERR", "C: STLS", "R: +OK go\\r\\n+OK injected\\r\\n", "H"},
         "after its reply to STLS"},
        // Sent after the reply, before the client's handshake: read as part
        // of the handshake, which fails.
        {"injected after the reply",
         {"S: +OK ready", "C: CAPA", "S: -ERR", "C: STLS", "S: +OK go", "S: +OK injected", "H"}, ""},
    };
    for (const auto& c : cases) {
        // A new server for each case, so received(0) below is this case's own connection.
        ScriptedServer server;
        server.addScript(fervane::fixtures::Script(c.script));
        ASSERT_TRUE(server.listen());
        Client client(server.host(), server.port(), TTlsMode::StartTls);
        client.gm.User_ID = "joe";
        client.gm.User_Password = "secret";
        client.Run();
        ASSERT_EQ(client.errors.size(), 1u) << c.name << "\n" << client.Errors();
        EXPECT_EQ(client.errors[0].first, GetMailError::TLS_Failed) << c.name;
        EXPECT_NE(client.errors[0].second.find(c.reason), std::string::npos) << client.Errors();
        // Nothing but CAPA and STLS went out in plain text: after STLS only
        // the TLS handshake (a record starting with 0x16), or nothing.
        const std::string got = server.received(0);
        const std::size_t stls = got.find("STLS\r\n");
        ASSERT_NE(stls, std::string::npos) << c.name;
        // "STLS\r\n" is 6 characters long. If got starts with "CAPA\r\nSTLS\r\n", stls is 6 and
        // after begins at offset 12, the first byte past the command.
        const std::string after = got.substr(stls + 6);
        EXPECT_TRUE(after.empty() || after[0] == '\x16') << c.name << ": " << fervane::fixtures::Printable(after);
        // Searches everything received, not just the part after STLS, so a login tried before the
        // upgrade would show too. QUIT is in the list because the session must end without a
        // plain-text farewell.
        for (const char* word : {"USER", "PASS", "QUIT", "secret"})
            EXPECT_EQ(got.find(word), std::string::npos) << c.name << ": " << word;
    }
}

TEST_F(GetMailTls, TokenLogsInWithXOAuth2AndIsNeverShown)
{
    std::string authLine;
    fervane::net::TlsServer server(good_.certFile, good_.keyFile, {}, "+OK ready\r\n",
                                   [&](const std::string& line) -> std::string {
                                       if (line.rfind("AUTH XOAUTH2 ", 0) == 0) {
                                           // The server accepts whatever token comes, so the login
                                           // alone proves nothing about it; the line is kept and
                                           // compared after the run.
                                           authLine = line;
                                           return "+OK welcome\r\n";
                                       }
                                       if (line == "UIDL")
                                           return "+OK\r\n1 a\r\n.\r\n";
                                       if (line == "RETR 1")
                                           return "+OK\r\nSubject: t\r\n\r\nbody\r\n.\r\n";
                                       if (line == "QUIT")
                                           return "+OK bye\r\n";
                                       return "-ERR\r\n";
                                   });
    Client c("127.0.0.1", server.port(), TTlsMode::Implicit);
    c.gm.User_ID = "joe@example.org";
    // echo ends its output with a newline, while the response expected below is built from the
    // bare token, so the client has to strip the line end.
    c.gm.Token_Command = "/bin/echo ya29.token-value";
    c.Run();
    EXPECT_TRUE(c.errors.empty()) << c.Errors();
    EXPECT_EQ(c.loaded, 1);
    EXPECT_EQ(authLine, "AUTH XOAUTH2 " + fervane::net::SaslXOAuth2("joe@example.org", "ya29.token-value"));
    for (const auto& s : c.sent)
        EXPECT_EQ(s.find("ya29"), std::string::npos) << s;
    ASSERT_GE(c.sent.size(), 2u);
    EXPECT_EQ(c.sent[0], "CAPA\r\n");  // answered -ERR: a server without CAPA
    EXPECT_EQ(c.sent[1], "AUTH XOAUTH2 ********\r\n");
}

// An AUTH line with its initial response over 255 octets is not allowed: the
// command goes alone and the response follows the server's "+".
TEST_F(GetMailTls, LongTokenFollowsTheChallenge)
{
    // 300 characters are over the 255-octet limit by themselves, before the user name and the
    // encoding are added.
    const std::string token(300, 't');
    const std::string response = fervane::net::SaslXOAuth2("joe@example.org", token);
    std::vector<std::string> got;
    fervane::net::TlsServer server(good_.certFile, good_.keyFile, {}, "+OK ready\r\n",
                                   [&](const std::string& line) -> std::string {
                                       // Recorded before it is answered, so got holds the client's
                                       // lines in the order they came, refused ones included.
                                       got.push_back(line);
                                       // Matches the whole line: a command that carried its
                                       // initial response would fall through to -ERR and the login
                                       // would fail.
                                       if (line == "AUTH XOAUTH2")
                                           return "+ \r\n";
                                       if (line == response)
                                           return "+OK welcome\r\n";
                                       if (line == "UIDL")
                                           return "+OK\r\n.\r\n";
                                       if (line == "QUIT")
                                           return "+OK bye\r\n";
                                       return "-ERR\r\n";
                                   });
    Client c("127.0.0.1", server.port(), TTlsMode::Implicit);
    c.gm.User_ID = "joe@example.org";
    c.gm.Token_Command = "/bin/echo " + token;
    c.Run();
    EXPECT_TRUE(c.errors.empty()) << c.Errors();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "CAPA");  // answered -ERR: a server without CAPA
    EXPECT_EQ(got[1], "AUTH XOAUTH2");
    EXPECT_EQ(got[2], response);
    EXPECT_EQ(got[3], "UIDL");
    // Searching for the first 20 characters also catches a notice that shows the token cut short.
    for (const auto& s : c.sent)
        EXPECT_EQ(s.find(token.substr(0, 20)), std::string::npos) << s;
}

TEST_F(GetMailTls, TokenCommandThatFailsOrHangsIsAnErrorBeforeConnecting)
{
    ScriptedServer server;  // no connection may come
    ASSERT_TRUE(server.listen());
    // The less obvious commands: the third closes its standard output and goes on sleeping, so end
    // of output must not be taken for the end of the command. The fourth prints a token and then
    // kills its own shell, so output without a normal exit must not be used. The last would give a
    // good token, but the mode has no TLS to carry it.
    const struct {
        std::string command;
        TTlsMode mode;
        const char* reason;
    } cases[] = {
        {"/bin/sh -c 'exit 3'", TTlsMode::Implicit, "exit status 3"},
        {"/bin/sleep 10", TTlsMode::Implicit, "did not finish within 1 seconds"},
        {"/bin/sh -c 'exec >&-; exec sleep 10'", TTlsMode::Implicit, "did not finish within 1 seconds"},
        {"/bin/sh -c 'echo token; kill -9 $$'", TTlsMode::Implicit, "ended by a signal"},
        {"/nonexistent/token-helper", TTlsMode::Implicit, "could not be started"},
        {"/bin/true", TTlsMode::Implicit, "wrote no token"},
        {"/bin/echo token", TTlsMode::None, "over TLS only"},
    };
    for (const auto& t : cases) {
        Client c(server.host(), server.port(), t.mode);
        c.gm.User_ID = "joe";
        c.gm.Token_Command = t.command;
        // This limit gives the "1 seconds" in the expected texts; the commands that sleep for 10
        // run well past it.
        c.gm.TokenTimeoutMs = 1000;
        c.Run();
        ASSERT_EQ(c.errors.size(), 1u) << t.command;
        EXPECT_EQ(c.errors[0].first, GetMailError::Token_Failed);
        EXPECT_NE(c.errors[0].second.find(t.reason), std::string::npos) << t.command << ": " << c.errors[0].second;
    }
    // One server stands for all the cases, so this single count after the loop covers every one of
    // them.
    EXPECT_EQ(server.connectionCount(), 0u);
}

}  // namespace

namespace {

// The session waits for the token without holding the caller: the start
// returns at once, busy; a cancel then kills the command and ends the session
// once, with no connection made and no error but the cancel's.
TEST_F(GetMailTls, CancelWhileTheTokenCommandRunsKillsItAndNeverConnects)
{
    ScriptedServer server;
    ASSERT_TRUE(server.listen());
    QTemporaryDir tmp;
    const std::string pidFile = tmp.path().toStdString() + "/pid";
    Client c(server.host(), server.port(), TTlsMode::Implicit);
    c.gm.User_ID = "joe";
    // The shell writes its own process id first, so the test can tell that the command is running
    // and later that it is gone. Left alone, it would print a token after about a second.
    c.gm.Token_Command = "/bin/sh -c 'echo $$ > " + pidFile + "; sleep 1; echo token'";
    int doneCount = 0;
    // Replaces the handler set by Client, so it has to set done itself as well as count the calls.
    c.gm.OnDone = [&](GetMail&) {
        ++doneCount;
        c.done = true;
    };
    c.gm.SetMail_Action(TGetMailAction::Get_Mail);
    EXPECT_TRUE(c.gm.Busy());
    EXPECT_FALSE(c.done);
    pid_t pid = 0;
    // The shell creates the file before the number is in it, so a read that fails just means
    // trying again. Waiting here also makes sure that the cancel hits a running command.
    ASSERT_TRUE(WaitUntil([&] {
        std::ifstream in(pidFile);
        return static_cast<bool>(in >> pid);
    }, 5000));
    c.gm.SetMail_Action(TGetMailAction::Cancel_GetMail);
    EXPECT_TRUE(WaitUntil([&] { return c.done; }, 5000));
    // Signal 0 delivers nothing and only asks whether the process exists. One that was killed but
    // not yet waited for still counts as existing, so ESRCH also shows that it had been reaped by
    // the time OnDone was seen.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the token command still runs";
    // The condition is never true, so this always waits the full 1.5 seconds, longer than the
    // command's sleep of 1; a late answer would then show below as a second OnDone, an error or a
    // connection.
    WaitUntil([] { return false; }, 1500);  // past the time the command would have answered
    EXPECT_EQ(doneCount, 1);
    // The cancel shows in Last_Error alone and is not reported through OnMailError.
    EXPECT_TRUE(c.errors.empty()) << c.Errors();
    EXPECT_EQ(c.gm.Last_Error, GetMailError::Cancelled);
    EXPECT_FALSE(c.gm.Busy());
    EXPECT_EQ(server.connectionCount(), 0u);
}

}  // namespace
