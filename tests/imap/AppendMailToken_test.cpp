// The OAuth2 login over implicit TLS: AUTHENTICATE XOAUTH2 with the initial
// response on the line (SASL-IR), OAUTHBEARER after the continuation with a
// refused token's challenge answered so that the server can end the exchange;
// the token never shown.
#include "imap/AppendMail.h"
#include "net/SaslAuth.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/net/TlsServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fervane::imap {
namespace {

// Runs two scripted logins against a real TLS server on this machine. The callback stores each
// client line and answers with the reply at the same index, so replies and expected lines must
// stay in step.
TEST(AppendMailToken, XOAuth2AndOAuthBearer)
{
    QTemporaryDir dir;
    testing::TestPki pki(dir.path().toStdString());
    const auto issued = pki.issue("imap", {"localhost"}, {"127.0.0.1"});
    const std::string file = dir.filePath("m.eml").toStdString();
    // Binary mode keeps the CRLFs as written: 12 + 2 + 6 = 20 octets, the count announced in the
    // expected APPEND line as {20+}.
    std::ofstream(file, std::ios::binary) << "Subject: t\r\n\r\nbody\r\n";
    const std::string token = "ya29.token-value";

    struct Case {
        const char* name;
        const char* capabilities;
        std::vector<std::string> replies;   // to the client's lines, in order
        std::vector<std::string> expected;  // the client's lines
        AppendError error;
    };
    // In the first case the plus in {20+} lets the client send the message without waiting, so the
    // replies to the message lines are empty and the tagged OK follows the empty line that ends
    // the command. The second server does not offer SASL-IR, so the mechanism goes out alone and
    // the token response waits for the "+".
    const std::vector<Case> cases = {
        {"XOAUTH2 with SASL-IR, then APPEND", "IMAP4rev1 AUTH=XOAUTH2 SASL-IR LITERAL+",
         {"A0001 OK [CAPABILITY IMAP4rev1 LITERAL+] in\r\n", "", "", "", "", "A0002 OK done\r\n"},
         {"A0001 AUTHENTICATE XOAUTH2 " + net::SaslXOAuth2("joe@example.org", token),
          "A0002 APPEND INBOX () {20+}", "Subject: t", "", "body", ""},
         AppendError::No_Error},
        {"OAUTHBEARER after the continuation, refused", "IMAP4rev1 AUTH=OAUTHBEARER",
         {"+ \r\n", "+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\r\n", "A0001 NO [AUTHENTICATIONFAILED] bad token\r\n"},
         {"A0001 AUTHENTICATE OAUTHBEARER", "(bearer)", "AQ=="}, AppendError::Login_Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::vector<std::string> got;
        net::TlsServer server(issued.certFile, issued.keyFile, {},
                              std::string("* OK [CAPABILITY ") + c.capabilities + "] hi\r\n",
                              [&](const std::string& line) -> std::string {
                                  // The test body reads got as well, so both sides take this lock.
                                  std::lock_guard<std::mutex> hold(lock);
                                  got.push_back(line);
                                  // The line has already been pushed, so line n takes reply n - 1;
                                  // the size check keeps lines beyond the script from indexing
                                  // past the end.
                                  return got.size() <= c.replies.size() ? c.replies[got.size() - 1] : "\x04";
                              });
        AppendMail mail;
        mail.Server = "127.0.0.1";
        mail.Port = server.port();
        mail.Security = settings::TTlsMode::Implicit;
        mail.Certificate_SHA256 = issued.sha256;
        mail.User = "joe@example.org";
        // echo ends its output with a newline, yet the expected response is built from the bare
        // token, so the client has to drop that newline.
        mail.Token_Command = "/bin/echo " + token;
        mail.TimeoutSeconds = 5;
        std::vector<std::string> info;
        mail.OnInfo = [&](AppendMail&, const std::string& text) { info.push_back(text); };
        bool done = false;
        mail.OnDone = [&](AppendMail&) { done = true; };
        mail.Append(file, "");
        ASSERT_TRUE(fixtures::WaitUntil([&] { return done; }, 15000));
        EXPECT_EQ(mail.Last_Error, c.error) << mail.Last_Text;
        std::lock_guard<std::mutex> hold(lock);
        // Lines after the expected ones are tolerated, but fewer would make the loop below read
        // past the end.
        ASSERT_GE(got.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            if (c.expected[i] == "(bearer)") {
                // The port is the one connected to.
                EXPECT_EQ(got[i], net::SaslOAuthBearer("joe@example.org", token, "127.0.0.1", server.port()));
            } else {
                EXPECT_EQ(got[i], c.expected[i]);
            }
        }
        // "ya29" is the start of the token, so even a shortened token in an info text is caught.
        for (const auto& i : info) {
            EXPECT_EQ(i.find("ya29"), std::string::npos) << i;
        }
    }
}

}  // namespace
}  // namespace fervane::imap
