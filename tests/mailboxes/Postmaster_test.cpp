// The postmaster's mailing of queued warnings with the real SMTP component.
#include "tests/mailboxes/ForwardFixture.h"

#include "support/host/Files.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <QTcpServer>

namespace fervane::mailboxes {
namespace {

using testing::SmtpSink;

// Adds two helpers to the forwarding fixture, from which setup, mail, box, count and the window's
// counters are inherited. A test queues warnings, runs Forward, then looks at files, queue and
// counters.
class PostmasterForwardTest : public ForwardFixture {
protected:
    // Writes the text under a fresh temporary name and queues that path. The path is returned so
    // that the test can ask later whether the file was deleted or kept.
    std::string QueueWarningFile(const std::string& text)
    {
        const std::string path = NewTempFileName();
        // EXPECT, because the fatal ASSERT macros return without a value and so do not compile in
        // a function that returns a string.
        EXPECT_FALSE(path.empty());
        WriteFileBytes(path, text);
        setup->Postmaster->QueueWarning(path);
        return path;
    }
    // Proves that the window's own handlers are in place after a Forward: each one is called
    // through the mail component and must move its counter by exactly one.
    void ExpectHandlersBack()
    {
        ASSERT_TRUE(mail.OnDone && mail.OnMailError && mail.OnMailInfo);
        // The counts are compared with these starting values, since a test may have had events
        // before; after two sent warnings windowDone already stands at 2.
        const int done = windowDone, infos = windowInfos;
        const std::size_t errors = windowErrors.size();
        mail.OnDone(mail);
        mail.OnMailInfo(mail, smtp::SendMailInfo::Connected, "");
        mail.OnMailError(mail, smtp::SendMailError::Timed_Out, "");
        EXPECT_EQ(windowDone, done + 1);
        EXPECT_EQ(windowInfos, infos + 1);
        EXPECT_EQ(windowErrors.size(), errors + 1);
    }
};

TEST_F(PostmasterForwardTest, EachWarningGoesToThePostmasterAndIsDeleted)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    const std::string first = QueueWarningFile(
        "\r\nThis is automated notification from Fervane v1.2\r\n\r\nMailbox : [joe - pop]\r\n"
        "There is a problem with mail delivery!\r\nERROR !!! first\r\n");
    const std::string second = QueueWarningFile("\r\nERROR !!! second\r\n");
    const std::string empty = QueueWarningFile("");
    // The empty warning is queued like the others; it is dropped only when the queue is forwarded.
    ASSERT_EQ(setup->Postmaster->FMessages.size(), 3u);

    setup->Postmaster->Forward(mail, count);
    EXPECT_FALSE(setup->Postmaster->Busy());
    EXPECT_EQ(count, 2) << "the empty warning is not sent";
    EXPECT_EQ(mail.SMTP_Port(), sink.port());
    EXPECT_EQ(mail.TimeoutConnect, 20);
    // All three files go, including that of the empty warning, which was not sent.
    for (const std::string& path : {first, second, empty})
        EXPECT_FALSE(host::FileExists(path)) << path;
    EXPECT_TRUE(setup->Postmaster->FMessages.empty());
    EXPECT_EQ(windowDone, 2) << "DoSendDone calls the displaced OnDone";
    EXPECT_EQ(windowInfos, 0) << "the sending of warnings is not shown";
    ExpectHandlersBack();

    // Both messages must have reached the sink before its list is copied; the copy would not grow
    // afterwards.
    ASSERT_TRUE(sink.waitForMessages(2));
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& message : got) {
        EXPECT_EQ(message.mailFrom, "<>") << "no sender address";
        EXPECT_EQ(message.rcptTo, std::vector<std::string>{"postmaster@example.test"});
        EXPECT_NE(message.data.find("\r\nSubject: Automated Warning Notification."), std::string::npos)
            << fixtures::Printable(message.data);
        EXPECT_NE(message.data.find("\r\nX-Sender: Fervane v1.2"), std::string::npos) << message.data;
        // The position is asserted before it is used, because substr throws when it starts at
        // npos. The line then runs from "From: " up to the next CRLF.
        const std::size_t from = message.data.find("From: ");
        ASSERT_NE(from, std::string::npos) << message.data;
        const std::string fromLine = message.data.substr(from, message.data.find("\r\n", from) - from);
        EXPECT_NE(fromLine.find("Fervane v1.2"), std::string::npos) << "the caption names the sender: " << fromLine;
    }
    // The first message received holds the first warning queued, with its lines unbroken and in
    // sequence, so this checks the order of sending as well as the text.
    EXPECT_NE(got[0].data.find("Mailbox : [joe - pop]\r\nThere is a problem with mail delivery!\r\nERROR !!! first\r\n"),
              std::string::npos)
        << got[0].data;
    EXPECT_NE(got[1].data.find("ERROR !!! second\r\n"), std::string::npos);

    // The next cycle's warnings are named from temp000 again.
    EXPECT_EQ(host::NameOf(NewTempFileName()), "temp000.eml");
}

TEST_F(PostmasterForwardTest, ServerDownDeletesEveryWarningAndCountsNothing)
{
    // Port 0 lets the system pick a free port. The probe is closed at the end of the inner block,
    // so a connection to that port is then refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    UseServer("127.0.0.1", closedPort);
    const std::string first = QueueWarningFile("\r\nERROR !!! first\r\n");
    const std::string second = QueueWarningFile("\r\nERROR !!! second\r\n");

    setup->Postmaster->Forward(mail, count);
    EXPECT_FALSE(setup->Postmaster->Busy());
    EXPECT_EQ(count, 0);
    // A server found to be down during this very run costs the warnings their files. A server
    // already marked as failed beforehand leaves them queued, as the test of refused logins shows.
    EXPECT_FALSE(host::FileExists(first));
    EXPECT_FALSE(host::FileExists(second));
    EXPECT_TRUE(setup->Postmaster->FMessages.empty());
    EXPECT_TRUE(windowErrors.empty()) << "no report, so no new warning: " << ::testing::PrintToString(windowErrors);
    ExpectHandlersBack();
}

TEST_F(PostmasterForwardTest, EmptyQueueReturnsAtOnce)
{
    // A marker value: if it is still there after Forward, the call returned before it set up the
    // mail component.
    mail.SetSMTP_Server("untouched.example");
    setup->Postmaster->Forward(mail, count);
    EXPECT_FALSE(setup->Postmaster->Busy());
    EXPECT_EQ(mail.SMTP_Server(), "untouched.example");
    ExpectHandlersBack();
}

}  // namespace
}  // namespace fervane::mailboxes

namespace fervane::mailboxes {
namespace {

// A server whose login is refused, or whose token command fails, is tried
// once in a phase: the messages after the first wait (later mailboxes are
// skipped as for any failed server), and the postmaster's warnings do not go through it either.
TEST_F(PostmasterForwardTest, RefusedLoginOrFailingTokenIsTriedOncePerPhase)
{
    // The token command appends one line to this file at each run, so its runs can be counted at
    // the end.
    const std::string runs = home + "/token-runs";
    struct Row {
        const char* name;
        std::vector<std::string> script;  // the one connection allowed ({}: none)
        std::vector<std::pair<const char*, std::string>> options;
        std::string error;                // the window's one error, its start
    };
    const Row rows[] = {
        {"AUTH refused with 535",
         {"S: 220 ready", "C: *", "S: 250-hi", "S: 250 AUTH PLAIN", "C: *", "S: 535 5.7.8 credentials invalid",
          "C: QUIT", "S: 221 bye"},
         {{kSMTPUser, "joe"}, {kSMTPPassword, "pw"}},
         "22 535 5.7.8 credentials invalid"},
        {"token command fails",
         {},
         {{kSMTPSecurity, "STARTTLS"}, {kSMTPUser, "joe"},
          {kSMTPTokenCommand, "/bin/sh -c 'echo run >> " + runs + "; exit 3'"}},
         "23 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fixtures::ScriptedServer server;
        // With no script added, the token row expects no connection at all: the command fails
        // before the server is contacted.
        if (!row.script.empty())
            server.addScript(fixtures::Script(row.script));
        ASSERT_TRUE(server.listen());
        UseServer(server.host(), server.port());
        for (const auto& [key, value] : row.options)
            SetOption(key, value);
        // A server marked as failed in the row before would be skipped here if the host is the
        // same, and leftover errors would upset the count below.
        setup->FailedServers.clear();
        windowErrors.clear();
        count = 0;

        // Three messages, so that trying the server again for each would show as more than one
        // error.
        const auto files = StoreMessages({"To: a@b\r\nFrom: c@d\r\nSubject: 1\r\n\r\none\r\n",
                                          "To: a@b\r\nFrom: c@d\r\nSubject: 2\r\n\r\ntwo\r\n",
                                          "To: a@b\r\nFrom: c@d\r\nSubject: 3\r\n\r\nthree\r\n"});
        box.Forward(mail, count);
        EXPECT_TRUE(server.waitFinished(5000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_EQ(count, 0);
        EXPECT_EQ(ListedOnDisk(), files) << "every message waits, in its order";
        ASSERT_EQ(windowErrors.size(), 1u);
        // Only as many characters as the row gives are compared; for the token row that is the "23
        // " in front.
        EXPECT_EQ(windowErrors[0].substr(0, row.error.size()), row.error);
        EXPECT_TRUE(setup->IsFailedServer(server.host()));

        const std::string warning = QueueWarningFile("\r\nERROR !!! refused\r\n");
        setup->Postmaster->Forward(mail, count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(setup->Postmaster->FMessages, std::vector<std::string>{warning}) << "kept for the next cycle";
        EXPECT_TRUE(host::FileExists(warning));
        // Counted after both the mailbox and the postmaster have run, so neither the later
        // messages nor the warning opened another connection.
        EXPECT_EQ(server.connectionCount(), row.script.empty() ? 0u : 1u);
        // The next row expects its own warning to be the only one queued, so this one must be gone
        // first.
        setup->Postmaster->ClearWarnings();
        mail.AbortSession();
        mail.CloseSocket();
    }
    // Three messages and one warning were due, yet one line was written: the failed token is not
    // asked for again.
    EXPECT_EQ(ReadFileBytes(runs), "run\n") << "the token command ran once";
}

}  // namespace
}  // namespace fervane::mailboxes
