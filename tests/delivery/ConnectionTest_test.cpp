// The connection test against real servers (Dovecot for POP3, the storing
// SMTP server for SMTP) with certificates of a test CA: each security mode
// logs in and leaves the mail as it was; a wrong password comes back with the
// server's own words and never with the password; a closed port says so; a
// self-signed certificate comes with its fingerprint, and pinning it makes
// the next test pass. Scripted servers show what goes over the wire (nothing
// but the login, STAT or EHLO, and QUIT) and the bound on a silent server.
#include "delivery/ConnectionTest.h"
#include "delivery/ConnectionWords.h"
#include "settings/MailboxSettings.h"

#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <tuple>

namespace fervane::delivery {
namespace {

using fixtures::ScriptedServer;
using fixtures::WaitUntil;
using settings::TTlsMode;
using testing::Dovecot;
using testing::SmtpSink;
using testing::TestPki;

quint16 ClosedPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// Runs one test to its result (bounded); a test that gives none fails.
TConnectionResult RunTest(const TServerAccount& account, int limitSeconds = 30)
{
    TConnectionTest test;
    test.LimitSeconds = limitSeconds;
    std::optional<TConnectionResult> result;
    test.Start(account, [&](const TConnectionResult& r) { result = r; });
    EXPECT_TRUE(test.Running());
    EXPECT_FALSE(result) << "the result came inside Start";
    EXPECT_TRUE(WaitUntil([&] { return result.has_value(); }, (limitSeconds + 10) * 1000)) << "no result";
    EXPECT_FALSE(test.Running());
    return result.value_or(TConnectionResult{false, "(no result)", {}, false});
}

// A test CA trusted as the system's store would be, a certificate it issued
// for 127.0.0.1 and a self-signed one.
class ConnectionTestReal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        pki_ = new TestPki(dir_->path().toStdString());
        trusted_ = pki_->issue("trusted", {"localhost"}, {"127.0.0.1"});
        selfSigned_ = pki_->issue("self", {"localhost"}, {"127.0.0.1"}, -1, 30, true);
    }
    static void TearDownTestSuite()
    {
        delete pki_;
        delete dir_;
    }
    void SetUp() override { ::setenv("SSL_CERT_FILE", pki_->caFile().c_str(), 1); }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    static TServerAccount Pop3(const Dovecot& pop, quint16 port, TTlsMode security)
    {
        TServerAccount a;
        a.Kind = TServerKind::Pop3;
        a.Server = "127.0.0.1";
        a.Port = port;
        a.TimeoutSeconds = 20;
        a.Security = security;
        a.User = pop.user().toStdString();
        a.Password = pop.password().toStdString();
        return a;
    }
    static TServerAccount Smtp(const SmtpSink& sink, TTlsMode security, const std::string& user,
                               const std::string& password)
    {
        TServerAccount a;
        a.Kind = TServerKind::Smtp;
        a.Server = sink.host();
        a.Port = sink.port();
        a.TimeoutSeconds = 20;
        a.Security = security;
        a.User = user;
        a.Password = password;
        a.HeloName = "probe.test";
        return a;
    }
    static SmtpSink::Options SinkOptions(const TestPki::Issued& cert, const std::string& tls)
    {
        SmtpSink::Options o;
        o.tls = tls;
        o.tlsCert = cert.certFile;
        o.tlsKey = cert.keyFile;
        o.auth = "relay-user:relay-pw-123";
        return o;
    }

    static QTemporaryDir* dir_;
    static TestPki* pki_;
    static TestPki::Issued trusted_;
    static TestPki::Issued selfSigned_;
};

QTemporaryDir* ConnectionTestReal::dir_ = nullptr;
TestPki* ConnectionTestReal::pki_ = nullptr;
TestPki::Issued ConnectionTestReal::trusted_;
TestPki::Issued ConnectionTestReal::selfSigned_;

TEST_F(ConnectionTestReal, Pop3LogsInWithEachSecurityAndLeavesTheMailboxAsItWas)
{
    Dovecot plain;
    FERVANE_START_DOVECOT(plain);
    Dovecot secure;
    secure.enableTls(QString::fromStdString(trusted_.certFile), QString::fromStdString(trusted_.keyFile));
    FERVANE_START_DOVECOT(secure);
    for (Dovecot* pop : {&plain, &secure}) {
        pop->addMessage("Subject: one\n\nfirst\n");
        pop->addMessage("Subject: two\n\nsecond\n");
    }
    struct Case {
        const char* name;
        Dovecot* pop;
        quint16 port;
        TTlsMode security;
        std::string words;
    };
    const std::string p = std::to_string(plain.port()), s = std::to_string(secure.port()),
                      t = std::to_string(secure.tlsPort());
    const Case cases[] = {
        {"plain", &plain, plain.port(), TTlsMode::None,
         "Connected to 127.0.0.1:" + p + " without encryption; logged in as fervane; 2 messages waiting."},
        {"STLS", &secure, secure.port(), TTlsMode::StartTls,
         "Connected to 127.0.0.1:" + s + " with TLS 1.3 after STLS; logged in as fervane; 2 messages waiting."},
        {"TLS", &secure, secure.tlsPort(), TTlsMode::Implicit,
         "Connected to 127.0.0.1:" + t + " with TLS 1.3; logged in as fervane; 2 messages waiting."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TConnectionResult result = RunTest(Pop3(*c.pop, c.port, c.security));
        EXPECT_TRUE(result.ok) << result.words;
        EXPECT_EQ(result.words, c.words);
        EXPECT_FALSE(result.untrusted);
    }
    // Nothing was fetched or deleted: every message is still there, unread.
    for (Dovecot* pop : {&plain, &secure}) {
        EXPECT_EQ(pop->messageCount(), 2);
        const QByteArray log = pop->log();
        EXPECT_GT(log.count("Logged out"), 0) << log.toStdString();
        EXPECT_EQ(log.count("Logged out"), log.count("Logged out top=0/0, retr=0/0, del=0/")) << log.toStdString();
    }
}

TEST_F(ConnectionTestReal, Pop3RefusalsComeInTheServersWordsWithoutThePassword)
{
    Dovecot pop;
    pop.enableTls(QString::fromStdString(trusted_.certFile), QString::fromStdString(trusted_.keyFile));
    FERVANE_START_DOVECOT(pop);

    TServerAccount wrong = Pop3(pop, pop.tlsPort(), TTlsMode::Implicit);
    wrong.Password = "wrong-pw-7731";
    const TConnectionResult refused = RunTest(wrong);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.words.find("the server refused the login as fervane: -ERR [AUTH] Authentication failed."),
              std::string::npos)
        << refused.words;
    EXPECT_EQ(refused.words.find("wrong-pw-7731"), std::string::npos);

    TServerAccount closed = Pop3(pop, ClosedPort(), TTlsMode::Implicit);
    const TConnectionResult nobody = RunTest(closed);
    EXPECT_FALSE(nobody.ok);
    EXPECT_EQ(nobody.words, "Could not connect to 127.0.0.1:" + std::to_string(closed.Port) + ": Connection Refused.");
}

TEST_F(ConnectionTestReal, Pop3SelfSignedCertificateIsOfferedForPinningAndThePinPasses)
{
    Dovecot pop;
    pop.enableTls(QString::fromStdString(selfSigned_.certFile), QString::fromStdString(selfSigned_.keyFile));
    FERVANE_START_DOVECOT(pop);
    for (const auto& [port, security] : {std::pair{pop.tlsPort(), TTlsMode::Implicit},
                                         std::pair{pop.port(), TTlsMode::StartTls}}) {
        SCOPED_TRACE(static_cast<int>(security));
        TServerAccount account = Pop3(pop, port, security);
        const TConnectionResult first = RunTest(account);
        EXPECT_FALSE(first.ok);
        EXPECT_TRUE(first.untrusted) << first.words;
        EXPECT_EQ(first.fingerprint, selfSigned_.sha256);
        EXPECT_NE(first.words.find("certificate is not trusted"), std::string::npos) << first.words;
        EXPECT_NE(first.words.find("SHA-256 fingerprint is " + ShownFingerprint(selfSigned_.sha256)),
                  std::string::npos)
            << first.words;

        account.CertificateSHA256 = first.fingerprint;  // the user's yes
        const TConnectionResult second = RunTest(account);
        EXPECT_TRUE(second.ok) << second.words;
        EXPECT_EQ(second.fingerprint, selfSigned_.sha256);
    }
}

TEST_F(ConnectionTestReal, SmtpLogsInAndSendsNothing)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink, SinkOptions(trusted_, "starttls"));
    const TConnectionResult ok = RunTest(Smtp(sink, TTlsMode::StartTls, "relay-user", "relay-pw-123"));
    EXPECT_TRUE(ok.ok) << ok.words;
    const std::string start =
        "Connected to 127.0.0.1:" + std::to_string(sink.port()) + " with TLS 1.3 after STARTTLS; logged in as "
        "relay-user; the server offers ";
    EXPECT_EQ(ok.words.substr(0, start.size()), start) << ok.words;
    EXPECT_NE(ok.words.find("AUTH"), std::string::npos) << ok.words;

    const TConnectionResult refused = RunTest(Smtp(sink, TTlsMode::StartTls, "relay-user", "wrong-pw-456"));
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.words.find("the server refused the login as relay-user: 535"), std::string::npos)
        << refused.words;
    EXPECT_EQ(refused.words.find("wrong-pw-456"), std::string::npos);

    TServerAccount closed = Smtp(sink, TTlsMode::StartTls, "relay-user", "relay-pw-123");
    closed.Port = ClosedPort();
    EXPECT_EQ(RunTest(closed).words,
              "Could not connect to 127.0.0.1:" + std::to_string(closed.Port) + ": Connection Refused.");
    EXPECT_TRUE(sink.messages().empty());
}

TEST_F(ConnectionTestReal, SmtpSelfSignedCertificateIsOfferedForPinningAndThePinPasses)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink, SinkOptions(selfSigned_, "implicit"));
    TServerAccount account = Smtp(sink, TTlsMode::Implicit, "relay-user", "relay-pw-123");
    const TConnectionResult first = RunTest(account);
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(first.untrusted) << first.words;
    EXPECT_EQ(first.fingerprint, selfSigned_.sha256);
    // Pinned to another certificate: said as such, with the one it has now.
    account.CertificateSHA256 = trusted_.sha256;
    const TConnectionResult other = RunTest(account);
    EXPECT_FALSE(other.ok);
    EXPECT_TRUE(other.untrusted);
    EXPECT_EQ(other.fingerprint, selfSigned_.sha256);
    EXPECT_NE(other.words.find("its certificate is not the pinned one"), std::string::npos) << other.words;
    account.CertificateSHA256 = first.fingerprint;
    const TConnectionResult second = RunTest(account);
    EXPECT_TRUE(second.ok) << second.words;
    EXPECT_TRUE(sink.messages().empty());
}

// The IMAP account a mailbox delivers into: each security, the server's
// words on a refused login (never the password), nothing stored.
TEST_F(ConnectionTestReal, ImapLogsInWithEachSecurityAndStoresNothing)
{
    Dovecot imap;
    imap.enableImap();
    imap.enableTls(QString::fromStdString(trusted_.certFile), QString::fromStdString(trusted_.keyFile));
    FERVANE_START_DOVECOT(imap);
    imap.addMessage("Subject: there\n\nalready\n");
    const auto account = [&](quint16 port, TTlsMode security) {
        settings::TMailboxSettings box;
        box.FImapServer = " 127.0.0.1 ";
        box.FImapPort = port;
        box.FImapSecurity = security;
        box.FImapUser = imap.user().toStdString();
        box.FImapPassword = imap.password().toStdString();
        return ImapAccountOf(box, 20);
    };
    const std::pair<TServerAccount, std::string> cases[] = {
        {account(imap.imapPort(), TTlsMode::None), " without encryption"},
        {account(imap.imapPort(), TTlsMode::StartTls), " with TLS 1.3 after STARTTLS"},
        {account(imap.imapsPort(), TTlsMode::Implicit), " with TLS 1.3"},
    };
    for (const auto& [a, security] : cases) {
        SCOPED_TRACE(security);
        const TConnectionResult result = RunTest(a);
        EXPECT_TRUE(result.ok) << result.words;
        const std::string start =
            "Connected to 127.0.0.1:" + std::to_string(a.Port) + security + "; logged in as fervane; for delivery it offers ";
        EXPECT_EQ(result.words.rfind(start, 0), 0u) << result.words;
        EXPECT_NE(result.words.find("UIDPLUS"), std::string::npos) << result.words;
    }
    TServerAccount wrong = account(imap.imapsPort(), TTlsMode::Implicit);
    wrong.Password = "wrong-pw-4417";
    const TConnectionResult refused = RunTest(wrong);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.words.find("; the server refused the login as fervane: "), std::string::npos) << refused.words;
    EXPECT_NE(refused.words.find("AUTHENTICATIONFAILED"), std::string::npos) << refused.words;
    EXPECT_EQ(refused.words.find("wrong-pw-4417"), std::string::npos);
    EXPECT_EQ(imap.messageCount(), 1);
}

// An LMTP server is greeted and left, on a port or a Unix socket; a socket
// that is not there is no connection.
TEST_F(ConnectionTestReal, LmtpIsGreetedOnItsPortOrSocket)
{
    Dovecot lmtp;
    lmtp.enableLmtp();
    FERVANE_START_DOVECOT(lmtp);
    const int before = lmtp.messageCount();
    const auto account = [](const std::string& server) {
        settings::TMailboxSettings box;
        box.FDeliverTo = settings::TDeliverTo::Lmtp;
        box.FLmtpServer = server;
        return LmtpAccountOf(box, 20);
    };
    const std::string port = "127.0.0.1:" + std::to_string(lmtp.lmtpPort());
    const std::string socket = lmtp.lmtpSocket().toStdString();
    const std::tuple<std::string, bool, std::string> cases[] = {
        {" " + port + " ", true, "Connected to " + port + " without encryption; no login (LMTP has none); the server offers "},
        {socket, true, "Connected to " + socket + " without encryption; no login (LMTP has none); the server offers "},
        {socket + "-gone", false, "Could not connect to " + socket + "-gone"},
    };
    for (const auto& [server, ok, start] : cases) {
        SCOPED_TRACE(server);
        const TConnectionResult result = RunTest(account(server));
        EXPECT_EQ(result.ok, ok) << result.words;
        EXPECT_EQ(result.words.rfind(start, 0), 0u) << result.words;
    }
    EXPECT_EQ(lmtp.messageCount(), before) << "a check delivers nothing";
}

TEST_F(ConnectionTestReal, ImapSelfSignedCertificateIsOfferedForPinningAndThePinPasses)
{
    Dovecot imap;
    imap.enableImap();
    imap.enableTls(QString::fromStdString(selfSigned_.certFile), QString::fromStdString(selfSigned_.keyFile));
    FERVANE_START_DOVECOT(imap);
    settings::TMailboxSettings box;
    box.FImapServer = "127.0.0.1";
    box.FImapPort = imap.imapsPort();
    box.FImapUser = imap.user().toStdString();
    box.FImapPassword = imap.password().toStdString();
    TServerAccount account = ImapAccountOf(box);
    const TConnectionResult first = RunTest(account);
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(first.untrusted) << first.words;
    EXPECT_EQ(first.fingerprint, selfSigned_.sha256);
    EXPECT_NE(first.words.find("SHA-256 fingerprint is " + ShownFingerprint(selfSigned_.sha256)), std::string::npos)
        << first.words;
    account.CertificateSHA256 = first.fingerprint;
    const TConnectionResult second = RunTest(account);
    EXPECT_TRUE(second.ok) << second.words;
}

// What goes over the wire: the login, STAT or EHLO, and QUIT; nothing that
// lists, fetches, marks or sends. A refusal that quotes the password shows
// it masked.
TEST(ConnectionTestScripted, OnlyTheLoginAndOneQuestionGoOut)
{
    struct Case {
        const char* name;
        TServerKind kind;
        std::string user;
        std::vector<std::string> script;
        bool ok;
        std::string words;  // from the server's address on
    };
    const Case cases[] = {
        {"POP3 STAT",
         TServerKind::Pop3,
         "joe",
         {"S: +OK ready", "C: USER joe", "S: +OK", "C: PASS pw-0815", "S: +OK in", "C: STAT", "S: +OK 1 320",
          "C: QUIT", "S: +OK bye", "X"},
         true,
         " without encryption; logged in as joe; 1 message waiting."},
        {"POP3 refusal quoting the password",
         TServerKind::Pop3,
         "joe",
         {"S: +OK ready", "C: USER joe", "S: +OK", "C: PASS pw-0815", "S: -ERR no such password: pw-0815",
          "C: QUIT", "S: +OK", "X"},
         false,
         " without encryption; the server refused the login as joe: -ERR no such password: ********"},
        {"SMTP without login",
         TServerKind::Smtp,
         "",
         {"S: 220 relay ready", "C: EHLO probe.test", "S: 250-relay.test", "S: 250-SIZE 1000", "S: 250-AUTH PLAIN",
          "S: 250 8BITMIME", "C: QUIT", "S: 221 bye", "X"},
         true,
         " without encryption; no login (no user given); the server offers SIZE 1000, AUTH PLAIN, 8BITMIME (it may "
         "want a login: no user is given)."},
        {"IMAP login and LOGOUT, nothing selected or appended",
         TServerKind::Imap,
         "joe",
         {"S: * OK [CAPABILITY IMAP4rev1 LITERAL+ IDLE] ready", "C: A0001 LOGIN joe pw-0815",
          "S: A0001 OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS APPENDLIMIT=35651584 SORT] in", "C: A0002 LOGOUT",
          "S: * BYE", "S: A0002 OK", "X"},
         true,
         " without encryption; logged in as joe; for delivery it offers LITERAL+, UIDPLUS, APPENDLIMIT=35651584."},
        {"IMAP refusal quoting the password",
         TServerKind::Imap,
         "joe",
         {"S: * OK [CAPABILITY IMAP4rev1] ready", "C: A0001 LOGIN joe pw-0815",
          "S: A0001 NO [AUTHENTICATIONFAILED] not pw-0815", "X"},
         false,
         " without encryption; the server refused the login as joe: NO [AUTHENTICATIONFAILED] not ********"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.addScript(fixtures::Script(c.script));
        ASSERT_TRUE(server.listen());
        TServerAccount account;
        account.Kind = c.kind;
        account.Server = server.host();
        account.Port = server.port();
        account.User = c.user;
        account.Password = "pw-0815";
        account.HeloName = "probe.test";
        const TConnectionResult result = RunTest(account);
        EXPECT_TRUE(server.waitFinished(5000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.words, "Connected to 127.0.0.1:" + std::to_string(server.port()) + c.words);
    }
}

// A POP3 account on a server that greets, then falls silent.
// An account on a server that greets, then falls silent.
TServerAccount Silent(ScriptedServer& server, TServerKind kind = TServerKind::Pop3)
{
    if (kind == TServerKind::Imap)
        server.addScript({"S: * OK [CAPABILITY IMAP4rev1] ready", "C: A0001 LOGIN joe pw", "H"});
    else
        server.addScript({"S: +OK ready", "C: USER joe", "H"});
    EXPECT_TRUE(server.listen());
    TServerAccount account;
    account.Kind = kind;
    account.Server = server.host();
    account.Port = server.port();
    account.User = "joe";
    account.Password = "pw";
    return account;
}

TEST(ConnectionTestScripted, ASilentServerIsGivenUpAtTheLimit)
{
    for (const TServerKind kind : {TServerKind::Pop3, TServerKind::Imap}) {
        ScriptedServer server;
        TServerAccount account = Silent(server, kind);
        account.TimeoutSeconds = 600;  // the account would wait long; the test does not
        QElapsedTimer clock;
        clock.start();
        const TConnectionResult result = RunTest(account, 1);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.words, "No outcome from 127.0.0.1:" + std::to_string(server.port())
                                    + " within 1 second; the test was stopped.");
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_TRUE(WaitUntil([&] { return server.clientClosed(0); }, 5000)) << "the connection stayed open";
    }
}

TEST(ConnectionTestScripted, CancelEndsTheTestWithoutAResult)
{
    ScriptedServer server;
    const TServerAccount account = Silent(server);
    TConnectionTest test;
    bool called = false;
    test.Start(account, [&](const TConnectionResult&) { called = true; });
    ASSERT_TRUE(WaitUntil([&] { return server.receivedLines(0).size() >= 1; }, 5000));
    test.Cancel();
    EXPECT_FALSE(test.Running());
    EXPECT_TRUE(WaitUntil([&] { return server.clientClosed(0); }, 5000));
    WaitUntil([] { return false; }, 200);
    EXPECT_FALSE(called);
}

// The token comes before the connection: its failure is said as such, not
// as a server that could not be reached.
TEST(ConnectionTestScripted, AFailingTokenCommandIsSaidAsSuch)
{
    for (const TServerKind kind : {TServerKind::Pop3, TServerKind::Smtp, TServerKind::Imap}) {
        TServerAccount account;
        account.Kind = kind;
        account.Server = "127.0.0.1";
        account.Port = ClosedPort();
        account.Security = TTlsMode::Implicit;
        account.User = "joe";
        account.TokenCommand = "false";
        const TConnectionResult result = RunTest(account);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.words.rfind("The login with the token command failed: ", 0), 0u) << result.words;
    }
}

// Fields that cannot make a connection are said at once, without one.
TEST(ConnectionTestScripted, IncompleteFieldsAreSaidWithoutConnecting)
{
    struct Case {
        std::string server;
        int port;
        std::string user;
        const char* words;
    };
    const Case cases[] = {
        {"", 110, "joe", "Enter the server first."},
        {"  ", 110, "joe", "Enter the server first."},
        {"pop.example.org", 0, "joe", "The port must be a number from 1 to 65535."},
        {"pop.example.org", 65536, "joe", "The port must be a number from 1 to 65535."},
        {"pop.example.org", 995, "", "Enter the user ID first."},
    };
    for (const Case& c : cases) {
        for (const TServerKind kind : {TServerKind::Pop3, TServerKind::Imap}) {
            TServerAccount account;
            account.Kind = kind;
            account.Server = c.server;
            account.Port = c.port;
            account.User = c.user;
            const TConnectionResult result = RunTest(account);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.words, c.words);
        }
    }
}

// A mailbox's IMAP account: the port follows the security when none is
// given, the time-out is the one passed (the delivery side's).
TEST(ConnectionTestAccounts, TheImapAccountOfAMailbox)
{
    settings::TMailboxSettings box;
    box.FServer = "pop.example.org";
    box.FImapServer = " imap.example.net ";
    box.FImapUser = "me";
    box.FImapPassword = "pw";
    box.FImapCertificateSHA256 = " ab ";
    box.FImapTokenCommand = " helper ";
    const std::tuple<TTlsMode, int, int> ports[] = {
        {TTlsMode::Implicit, 0, 993}, {TTlsMode::StartTls, 0, 143}, {TTlsMode::None, 0, 143},
        {TTlsMode::Implicit, 1993, 1993}};
    for (const auto& [security, port, expected] : ports) {
        box.FImapSecurity = security;
        box.FImapPort = port;
        const TServerAccount account = ImapAccountOf(box, 17);
        EXPECT_EQ(account.Kind, TServerKind::Imap);
        EXPECT_EQ(account.Port, expected);
        EXPECT_EQ(account.Security, security);
        EXPECT_EQ(account.TimeoutSeconds, 17);
        EXPECT_EQ(account.Server, "imap.example.net");
        EXPECT_EQ(account.User, "me");
        EXPECT_EQ(account.Password, "pw");
        EXPECT_EQ(account.CertificateSHA256, "ab");
        EXPECT_EQ(account.TokenCommand, "helper");
    }
}

}  // namespace
}  // namespace fervane::delivery
