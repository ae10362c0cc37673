// The postmaster's mailing of queued warnings with the real SMTP component.
#include "tests/mailboxes/ForwardFixture.h"

#include "support/host/Files.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <QTcpServer>

namespace fervane::mailboxes {
namespace {

using testing::SmtpSink;

class PostmasterForwardTest : public ForwardFixture {
protected:
    std::string QueueWarningFile(const std::string& text)
    {
        const std::string path = NewTempFileName();
        EXPECT_FALSE(path.empty());
        WriteFileBytes(path, text);
        setup->Postmaster->QueueWarning(path);
        return path;
    }
    void ExpectHandlersBack()
    {
        ASSERT_TRUE(mail.OnDone && mail.OnMailError && mail.OnMailInfo);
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
    ASSERT_EQ(setup->Postmaster->FMessages.size(), 3u);

    setup->Postmaster->Forward(mail, count);
    EXPECT_FALSE(setup->Postmaster->Busy());
    EXPECT_EQ(count, 2) << "the empty warning is not sent";
    EXPECT_EQ(mail.SMTP_Port(), sink.port());
    EXPECT_EQ(mail.TimeoutConnect, 20);
    for (const std::string& path : {first, second, empty})
        EXPECT_FALSE(host::FileExists(path)) << path;
    EXPECT_TRUE(setup->Postmaster->FMessages.empty());
    EXPECT_EQ(windowDone, 2) << "DoSendDone calls the displaced OnDone";
    EXPECT_EQ(windowInfos, 0) << "the sending of warnings is not shown";
    ExpectHandlersBack();

    ASSERT_TRUE(sink.waitForMessages(2));
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& message : got) {
        EXPECT_EQ(message.mailFrom, "<>") << "no sender address";
        EXPECT_EQ(message.rcptTo, std::vector<std::string>{"postmaster@example.test"});
        EXPECT_NE(message.data.find("\r\nSubject: Automated Warning Notification."), std::string::npos)
            << fixtures::Printable(message.data);
        EXPECT_NE(message.data.find("\r\nX-Sender: Fervane v1.2"), std::string::npos) << message.data;
        const std::size_t from = message.data.find("From: ");
        ASSERT_NE(from, std::string::npos) << message.data;
        const std::string fromLine = message.data.substr(from, message.data.find("\r\n", from) - from);
        EXPECT_NE(fromLine.find("Fervane v1.2"), std::string::npos) << "the caption names the sender: " << fromLine;
    }
    EXPECT_NE(got[0].data.find("Mailbox : [joe - pop]\r\nThere is a problem with mail delivery!\r\nERROR !!! first\r\n"),
              std::string::npos)
        << got[0].data;
    EXPECT_NE(got[1].data.find("ERROR !!! second\r\n"), std::string::npos);

    // The next cycle's warnings are named from temp000 again.
    EXPECT_EQ(host::NameOf(NewTempFileName()), "temp000.eml");
}

TEST_F(PostmasterForwardTest, ServerDownDeletesEveryWarningAndCountsNothing)
{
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
    EXPECT_FALSE(host::FileExists(first));
    EXPECT_FALSE(host::FileExists(second));
    EXPECT_TRUE(setup->Postmaster->FMessages.empty());
    EXPECT_TRUE(windowErrors.empty()) << "no report, so no new warning: " << ::testing::PrintToString(windowErrors);
    ExpectHandlersBack();
}

TEST_F(PostmasterForwardTest, EmptyQueueReturnsAtOnce)
{
    mail.SetSMTP_Server("untouched.example");
    setup->Postmaster->Forward(mail, count);
    EXPECT_FALSE(setup->Postmaster->Busy());
    EXPECT_EQ(mail.SMTP_Server(), "untouched.example");
    ExpectHandlersBack();
}

}  // namespace
}  // namespace fervane::mailboxes
