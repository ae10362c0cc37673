// Delivery of a mailbox's waiting messages to an LMTP server (a scripted one):
// each destination's reply after the end of data decides for it, a
// destination refused for now gets the message in the next cycle and no
// other does, and a server that cannot be had ends the mailbox's phase.
#include "tests/delivery/ForwardFixture.h"

#include "store/StoredPaths.h"
#include "support/host/Files.h"

#include <QTcpServer>

#include <algorithm>

namespace fervane::delivery {
namespace {

const std::string kFirst = "From: ann@example.org\r\nSubject: First\r\n\r\nbody\r\n.dot line\r\n";
const std::string kSecond = "From: bob@example.org\r\nSubject: Second\r\n\r\nsecond\r\n";

class LmtpDeliveryTest : public ForwardFixture {
protected:
    void SetUp() override
    {
        ForwardFixture::SetUp();
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kDeliverTo, "LMTP"));
        // Not for LMTP: the message goes as it is.
        SetOption(settings::kSendAsAttachment, "1");
        // Forwarding by SMTP would go here: nothing may.
        UseServer("127.0.0.1", 9);
    }
    void UseLmtp(const std::string& server)
    {
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kLmtpServer, server));
    }
    bool Logged(const std::string& line) const
    {
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }
};

// The greeting and LHLO (PIPELINING offered), then MAIL FROM and RCPT TO
// for `to`, each taken, and the content.
std::vector<std::string> Envelope(const std::vector<std::string>& to)
{
    std::vector<std::string> s = {"S: 220 lmtp ready", "C: *", "S: 250-lmtp", "S: 250 PIPELINING",
                                  "C: MAIL FROM:<ann@example.org>"};
    for (const std::string& address : to)
        s.push_back("C: RCPT TO:<" + address + ">");
    s.insert(s.end(), {"C: DATA", "S: 250 ok"});
    for (std::size_t i = 0; i < to.size(); ++i)
        s.push_back("S: 250 ok");
    s.insert(s.end(), {"S: 354 go", "U: ."});
    return s;
}

TEST_F(LmtpDeliveryTest, DestinationRefusedForNowGetsTheMessageNextCycleAndNoOtherDoes)
{
    const std::string d1 = "dest1@example.test", d2 = "dest2@example.test";
    ScriptedServer server;
    std::vector<std::string> first = Envelope({d1, d2});
    first.insert(first.end(), {"S: 250 2.0.0 saved", "S: 452 4.2.2 over quota", "C: QUIT", "S: 221 bye", "X"});
    std::vector<std::string> second = Envelope({d2});
    second.insert(second.end(), {"S: 250 2.0.0 saved", "C: QUIT", "S: 221 bye", "X"});
    server.addScript(Script(first));
    server.addScript(Script(second));
    ASSERT_TRUE(server.listen());
    UseLmtp(server.host() + ":" + std::to_string(server.port()));
    const auto files = StoreMessages({kFirst});

    DeliverByLmtp(context, box, mail, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ListedOnDisk(), files);
    EXPECT_TRUE(host::FileExists(files[0]));
    EXPECT_EQ(ReadFileBytes(store::DueRecipientsFileName(files[0])), d2 + "\n");
    EXPECT_TRUE(Logged("Recipient " + d2 + " refused for now (452 4.2.2 over quota); the message waits for it."))
        << ::testing::PrintToString(logLines);
    // The stored bytes, dot-stuffed, and nothing of a covering message.
    const std::string received = server.received(0);
    EXPECT_NE(received.find("DATA\r\n" + std::string("From: ann@example.org\r\nSubject: First\r\n\r\nbody\r\n..dot "
                                                     "line\r\n.\r\nQUIT\r\n")),
              std::string::npos)
        << fixtures::Printable(received);

    DeliverByLmtp(context, box, mail, count);
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(ListedOnDisk().empty());
    EXPECT_FALSE(host::FileExists(files[0]));
    EXPECT_FALSE(host::FileExists(store::DueRecipientsFileName(files[0])));
    EXPECT_TRUE(setup->FailedServers.empty());
}

// Not found, no answer, greeting or LHLO refused: the server is marked under
// its own name (never as the SMTP server), and the other messages wait
// untried.
TEST_F(LmtpDeliveryTest, ServerThatCannotBeHadEndsThePhase)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const struct Row {
        const char* name;
        std::vector<std::string> script;  // {}: no server at all
        std::string server;               // {}: the scripted one
    } rows[] = {
        {"refused connect", {}, "127.0.0.1:" + std::to_string(closedPort)},
        {"no socket at the path", {}, dir.path().toStdString() + "/no-socket"},
        {"greeting refused", {"S: 421 4.3.2 not now", "C: QUIT", "S: 221 bye", "X"}, {}},
        {"LHLO refused", {"S: 220 lmtp ready", "C: *", "S: 502 5.5.1 what", "C: QUIT", "S: 221 bye", "X"}, {}},
        {"silence", {"H"}, {}},
    };
    SetOption(settings::kSMTPTimeout, "1");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setup->FailedServers.clear();
        logLines.clear();
        ScriptedServer server;
        if (!row.script.empty()) {
            server.addScript(Script(row.script));
            ASSERT_TRUE(server.listen());
        }
        const std::string address =
            row.server.empty() ? server.host() + ":" + std::to_string(server.port()) : row.server;
        UseLmtp(address);
        const auto files = StoreMessages({kFirst, kSecond});
        count = 0;

        DeliverByLmtp(context, box, mail, count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(ListedOnDisk(), files);
        EXPECT_EQ(setup->FailedServers, std::vector<std::string>{"lmtp:" + address});
        if (!row.script.empty()) {
            EXPECT_TRUE(server.ok()) << server.report();
            EXPECT_EQ(server.connectionCount(), 1u);
        }
        // Marked: the next mailbox of that server is passed over.
        DeliverByLmtp(context, box, mail, count);
        EXPECT_TRUE(Logged("Mailbox skipped !")) << ::testing::PrintToString(logLines);
        mail.AbortSession();
        mail.CloseSocket();
        for (const std::string& file : files)
            std::remove(file.c_str());
    }
}

}  // namespace
}  // namespace fervane::delivery
