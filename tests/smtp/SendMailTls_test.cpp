// SendMail over TLS and with a login: STARTTLS and implicit TLS against the
// storing server (aiosmtpd) with AUTH PLAIN, LOGIN, XOAUTH2 and OAUTHBEARER;
// a refused login; and the cases where the session must end rather than go on
// in plain text (STARTTLS refused or not offered, text slipped in after its
// reply).
#include "net/SaslAuth.h"
#include "smtp/SendMail.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"
#include "tests/fixtures/TestPki.h"
#include "tests/net/TlsServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fervane::smtp {
namespace {

using net::TrustedTestCa;
using settings::TTlsMode;
using testing::SmtpSink;
using testing::TestPki;

class SendMailTls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        trust_ = new TrustedTestCa;
        pki_ = &trust_->Pki;
        cert_ = pki_->issue("smtp", {"localhost"}, {"127.0.0.1"});
    }
    static void TearDownTestSuite()
    {
        delete trust_;
    }

    struct Client {
        SendMail mail;
        bool done = false;
        std::vector<std::pair<SendMailError, std::string>> errors;
        std::vector<std::string> sent;
        std::string replies;

        Client(const std::string& host, std::uint16_t port, settings::TTlsMode mode)
        {
            mail.SetSMTP_Server(host);
            mail.SetSMTP_Port(port);
            mail.Security = mode;
            mail.TimeoutConnect = 10;
            mail.OnMailError = [this](SendMail&, SendMailError e, const std::string& a) { errors.emplace_back(e, a); };
            mail.OnMailInfo = [this](SendMail&, SendMailInfo i, const std::string& a) {
                if (i == SendMailInfo::Data_Sent)
                    sent.push_back(a);
                if (i == SendMailInfo::Reply_Received)
                    replies += a + "\n";
            };
            mail.OnDone = [this](SendMail&) { done = true; };
            mail.FROM_Address = "from@example.org";
            mail.TO_Address = "to@example.org";
            mail.Subject = "over tls";
            mail.MailText = {"secret text"};
        }
        void Send()
        {
            mail.SetAction(TMailAction::Send_Mail);
            EXPECT_TRUE(fixtures::WaitUntil([&] { return done; }, 30000));
        }
        std::string Errors() const
        {
            std::string out;
            for (const auto& e : errors)
                out += std::to_string(static_cast<int>(e.first)) + ": " + e.second + "\n";
            return out;
        }
        std::string Sent() const
        {
            std::string out;
            for (const auto& s : sent)
                out += s;
            return out;
        }
    };

    static TrustedTestCa* trust_;
    static TestPki* pki_;
    static TestPki::Issued cert_;
};

TrustedTestCa* SendMailTls::trust_ = nullptr;
TestPki* SendMailTls::pki_ = nullptr;
TestPki::Issued SendMailTls::cert_;

TEST_F(SendMailTls, LogsInOverStartTlsAndImplicitTlsWithEachMechanism)
{
    const struct {
        const char* tls;
        settings::TTlsMode mode;
        const char* mechanisms;
        bool token;
    } cases[] = {
        {"starttls", settings::TTlsMode::StartTls, "PLAIN LOGIN", false},
        {"starttls", settings::TTlsMode::StartTls, "LOGIN", false},
        {"implicit", settings::TTlsMode::Implicit, "PLAIN", false},
        {"implicit", settings::TTlsMode::Implicit, "XOAUTH2 PLAIN", true},
        {"starttls", settings::TTlsMode::StartTls, "OAUTHBEARER", true},
    };
    for (const auto& c : cases) {
        SmtpSink sink;
        SmtpSink::Options o;
        o.tls = c.tls;
        o.tlsCert = cert_.certFile;
        o.tlsKey = cert_.keyFile;
        o.auth = "joe:pa55-word";
        o.token = "ya29.bearer";
        o.mechanisms = c.mechanisms;
        FERVANE_START_SMTP_SINK(sink, o);
        Client client("localhost", sink.port(), c.mode);
        client.mail.SMTP_User = "joe";
        if (c.token)
            client.mail.Token_Command = "/bin/echo ya29.bearer";
        else
            client.mail.SMTP_Password = "pa55-word";
        client.Send();
        const std::string what = std::string(c.tls) + " " + c.mechanisms;
        EXPECT_TRUE(client.errors.empty()) << what << "\n" << client.Errors();
        EXPECT_TRUE(client.mail.Message_Accepted) << what;
        ASSERT_TRUE(sink.waitForMessages(1)) << what;
        const auto stored = sink.messages();
        EXPECT_TRUE(stored[0].tls) << what;
        EXPECT_EQ(stored[0].auth, "joe") << what;
        // No secret in any notice: neither as it is nor base64-encoded.
        const std::string shown = client.Sent();
        for (const std::string& secret :
             {std::string("pa55-word"), net::EncodeBase64("pa55-word"), std::string("ya29"),
              net::SaslPlain("joe", "pa55-word"), net::SaslXOAuth2("joe", "ya29.bearer")})
            EXPECT_EQ(shown.find(secret), std::string::npos) << what << ": " << secret;
        EXPECT_NE(shown.find("EHLO "), std::string::npos) << what;
        if (c.mode == settings::TTlsMode::StartTls) {
            // EHLO, STARTTLS, EHLO again inside TLS.
            ASSERT_GE(client.sent.size(), 3u);
            EXPECT_EQ(client.sent[1], "STARTTLS\r\n");
            EXPECT_EQ(client.sent[2].rfind("EHLO ", 0), 0u);
        }
    }
}

TEST_F(SendMailTls, LargeStoredMessageArrivesWholeOverTls)
{
    SmtpSink sink;
    SmtpSink::Options o;
    o.tls = "implicit";
    o.tlsCert = cert_.certFile;
    o.tlsKey = cert_.keyFile;
    FERVANE_START_SMTP_SINK(sink, o);
    // About 6 MB in lines of varied length: many TLS records, a send queue
    // that fills and drains in the event loop.
    std::string message = "From: a@example.org\r\nTo: b@example.org\r\nSubject: big\r\n\r\n";
    for (int i = 0; message.size() < 6 * 1024 * 1024; ++i)
        message += std::string(static_cast<std::size_t>(i % 997), static_cast<char>('a' + i % 26)) + "\r\n";
    QTemporaryDir files;
    const std::string path = files.path().toStdString() + "/big.eml";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(message.data(), 1, message.size(), f);
        std::fclose(f);
    }
    Client client("127.0.0.1", sink.port(), settings::TTlsMode::Implicit);
    client.mail.MailText.clear();
    client.mail.DirectMessage = path;
    client.Send();
    EXPECT_TRUE(client.errors.empty()) << client.Errors();
    ASSERT_TRUE(sink.waitForMessages(1, 30000));
    const auto stored = sink.messages();
    EXPECT_TRUE(stored[0].tls);
    EXPECT_EQ(stored[0].data.size(), message.size());
    EXPECT_TRUE(stored[0].data == message);
}

TEST_F(SendMailTls, RefusedTokenIsAnsweredAndEndsAsARefusedLogin)
{
    // OAUTHBEARER's refusal comes as a challenge with the reason; the client
    // answers with ^A and the server closes the exchange with 535.
    std::vector<std::string> got;
    net::TlsServer server(cert_.certFile, cert_.keyFile, {}, "220 hi\r\n", [&](const std::string& line) -> std::string {
        got.push_back(line);
        if (line.rfind("EHLO", 0) == 0)
            return "250-hi\r\n250 AUTH OAUTHBEARER\r\n";
        if (line.rfind("AUTH OAUTHBEARER ", 0) == 0)
            return "334 eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\r\n";
        if (line == "AQ==")
            return "535 5.7.8 token refused\r\n";
        return "500 what\r\n";
    });
    Client client("127.0.0.1", server.port(), settings::TTlsMode::Implicit);
    client.mail.SMTP_User = "joe";
    client.mail.Token_Command = "/bin/echo expired-token";
    client.Send();
    ASSERT_EQ(client.errors.size(), 1u) << client.Errors();
    EXPECT_EQ(client.errors[0].first, SendMailError::Login_Rejected);
    EXPECT_EQ(client.errors[0].second, "535 5.7.8 token refused");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], "AUTH OAUTHBEARER " + net::SaslOAuthBearer("joe", "expired-token", "127.0.0.1", server.port()));
    EXPECT_EQ(got[2], "AQ==");
    EXPECT_EQ(got[3], "QUIT");  // inside TLS, after the refusal
    EXPECT_EQ(client.Sent().find("expired-token"), std::string::npos);
}

// An initial response that would make the AUTH line longer than a command
// line (512 octets) goes alone after the server's 334; a short one stays on
// the command line.
TEST_F(SendMailTls, LongInitialResponseWaitsForTheChallenge)
{
    struct Row {
        std::string token;
        bool separate;
    };
    const Row rows[] = {{"ya29.short", false}, {std::string(600, 't'), true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token.size());
        const std::string response = net::SaslXOAuth2("joe", row.token);
        std::vector<std::string> got;
        bool inData = false;
        auto respond = [&](const std::string& line) -> std::string {
            if (inData) {
                inData = line != ".";
                return inData ? "" : "250 queued\r\n";
            }
            got.push_back(line);
            if (line.rfind("EHLO", 0) == 0)
                return "250-hi\r\n250 AUTH XOAUTH2\r\n";
            if (line == "AUTH XOAUTH2")
                return "334 \r\n";
            if (line == response || line == "AUTH XOAUTH2 " + response)
                return "235 ok\r\n";
            if (line == "DATA") {
                inData = true;
                return "354 go\r\n";
            }
            if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0)
                return "250 ok\r\n";
            return line == "QUIT" ? "221 bye\r\n" : "500 what\r\n";
        };
        net::TlsServer server(cert_.certFile, cert_.keyFile, {}, "220 hi\r\n", respond);
        Client client("127.0.0.1", server.port(), settings::TTlsMode::Implicit);
        client.mail.SMTP_User = "joe";
        client.mail.Token_Command = "/bin/echo " + row.token;
        client.Send();
        EXPECT_TRUE(client.errors.empty()) << client.Errors();
        EXPECT_TRUE(client.mail.Message_Accepted);
        ASSERT_GE(got.size(), 3u);
        if (row.separate) {
            EXPECT_EQ(got[1], "AUTH XOAUTH2");
            EXPECT_EQ(got[2], response);
        } else {
            EXPECT_EQ(got[1], "AUTH XOAUTH2 " + response);
            EXPECT_EQ(got[2].rfind("MAIL FROM:", 0), 0u);
        }
        EXPECT_EQ(client.Sent().find(row.token), std::string::npos);
    }
}

TEST_F(SendMailTls, PipelinedEnvelopeLeavesInOneRecord)
{
    // The server reads whole TLS records: when MAIL FROM is read, RCPT TO and
    // DATA must have come with it.
    std::atomic<net::TlsServer*> self{nullptr};
    std::atomic<bool> together{false};
    bool inData = false;
    net::TlsServer server(cert_.certFile, cert_.keyFile, {}, "220 hi\r\n", [&](const std::string& line) -> std::string {
        if (inData) {
            inData = line != ".";
            return inData ? std::string() : "250 stored\r\n";
        }
        if (line.rfind("EHLO", 0) == 0)
            return "250-hi\r\n250-AUTH PLAIN\r\n250 PIPELINING\r\n";
        if (line.rfind("AUTH PLAIN ", 0) == 0)
            return "235 ok\r\n";
        if (line.rfind("MAIL FROM:", 0) == 0) {
            const std::string got = self.load()->received();
            together = got.find("\r\nMAIL FROM:<from@example.org>\r\nRCPT TO:<to@example.org>\r\nDATA\r\n")
                != std::string::npos;
            return "250 ok\r\n";
        }
        if (line.rfind("RCPT TO:", 0) == 0)
            return "250 ok\r\n";
        if (line == "DATA") {
            inData = true;
            return "354 go\r\n";
        }
        if (line == "QUIT")
            return "221 bye\r\n";
        return "500 what\r\n";
    });
    self = &server;
    Client client("127.0.0.1", server.port(), settings::TTlsMode::Implicit);
    client.mail.SMTP_User = "joe";
    client.mail.SMTP_Password = "pw";
    client.Send();
    EXPECT_TRUE(client.errors.empty()) << client.Errors();
    EXPECT_TRUE(client.mail.Message_Accepted);
    EXPECT_TRUE(together) << fixtures::Printable(server.received());
}

TEST_F(SendMailTls, WrongPasswordIsARefusedLogin)
{
    SmtpSink sink;
    SmtpSink::Options o;
    o.tls = "starttls";
    o.tlsCert = cert_.certFile;
    o.tlsKey = cert_.keyFile;
    o.auth = "joe:right";
    FERVANE_START_SMTP_SINK(sink, o);
    Client client("127.0.0.1", sink.port(), settings::TTlsMode::StartTls);
    client.mail.SMTP_User = "joe";
    client.mail.SMTP_Password = "wrong";
    client.Send();
    ASSERT_EQ(client.errors.size(), 1u) << client.Errors() << client.replies << client.Sent();
    EXPECT_EQ(client.errors[0].first, SendMailError::Login_Rejected) << client.replies << client.Sent();
    EXPECT_EQ(client.errors[0].second.rfind("535", 0), 0u) << client.Errors();
    EXPECT_FALSE(client.mail.Message_Accepted);
    EXPECT_EQ(client.mail.Last_Error, SendMailError::Login_Rejected);
}

TEST_F(SendMailTls, StartTlsRefusedMissingOrFollowedByTextEndsTheSessionWithoutPlainText)
{
    const struct {
        const char* name;
        std::vector<std::string> script;
        const char* reason;
    } cases[] = {
        {"refused",
         {"S: 220 hi", "C: *", "S: 250-hi", "S: 250 STARTTLS", "C: STARTTLS", "S: 454 TLS not available", "H"},
         "refused STARTTLS"},
        {"not offered", {"S: 220 hi", "C: *", "S: 250-hi", "S: 250 AUTH PLAIN", "H"}, "does not offer STARTTLS"},
        {"injected with the reply",
         {"S: 220 hi", "C: *", "S: 250 STARTTLS", "C: STARTTLS", "R: 220 go\\r\\n250 injected\\r\\n", "H"},
         "after its reply to STARTTLS"},
        {"injected after the reply",
         {"S: 220 hi", "C: *", "S: 250 STARTTLS", "C: STARTTLS", "S: 220 go", "W: 100", "S: 250 injected", "H"},
         ""},
    };
    for (const auto& c : cases) {
        fixtures::ScriptedServer server;
        server.addScript(fixtures::Script(c.script));
        ASSERT_TRUE(server.listen());
        Client client(server.host(), server.port(), settings::TTlsMode::StartTls);
        client.mail.SMTP_User = "joe";
        client.mail.SMTP_Password = "secret";
        client.Send();
        ASSERT_EQ(client.errors.size(), 1u) << c.name << "\n" << client.Errors();
        EXPECT_EQ(client.errors[0].first, SendMailError::TLS_Failed) << c.name;
        EXPECT_NE(client.errors[0].second.find(c.reason), std::string::npos) << client.Errors();
        EXPECT_EQ(client.mail.Last_Error, SendMailError::TLS_Failed);
        const std::string got = server.received(0);
        const std::size_t start = got.find("STARTTLS\r\n");
        const std::string after = start == std::string::npos ? std::string() : got.substr(start + 10);
        EXPECT_TRUE(after.empty() || after[0] == '\x16') << c.name << ": " << fixtures::Printable(after);
        for (const char* word : {"AUTH", "MAIL", "QUIT", "secret"})
            EXPECT_EQ(got.find(word), std::string::npos) << c.name << ": " << word;
    }
}

// EHLO first on a plain session too; HELO only once EHLO is refused.
TEST_F(SendMailTls, PlainServerRefusingEhloGetsHelo)
{
    fixtures::ScriptedServer server;
    server.addScript({"S: 220 hi", "C: *", "S: 500 what", "C: *", "S: 250 ok", "C: MAIL FROM:<from@example.org>",
                      "S: 250 ok",
                      "C: RCPT TO:<to@example.org>", "S: 250 ok", "C: DATA", "S: 354 go", "U: .", "S: 250 ok",
                      "C: QUIT", "S: 221 bye", "X"});
    ASSERT_TRUE(server.listen());
    Client client(server.host(), server.port(), settings::TTlsMode::None);
    client.Send();
    EXPECT_TRUE(client.errors.empty()) << client.Errors();
    ASSERT_GE(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[0].rfind("EHLO ", 0), 0u);
    EXPECT_EQ(client.sent[1].rfind("HELO ", 0), 0u);
}

}  // namespace
}  // namespace fervane::smtp
