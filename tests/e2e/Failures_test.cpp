// The real program when things go wrong: a POP3 server that cannot be found,
// an SMTP server that is down, a stop by SIGTERM in the middle of a download,
// and a kill -9 in the middle of a download. Nothing is lost, nothing is sent
// twice, and later runs complete the work.
#include "tests/e2e/E2e.h"
#include "tests/e2e/Messages.h"
#include "tests/e2e/Pop3Responder.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include "support/host/IniFile.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

namespace fervane::e2e {
namespace {

using testing::Dovecot;
using testing::ProgramRun;
using testing::SmtpSink;

// A loopback port on which nothing listens.
quint16 ClosedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

Sample Numbered(const std::string& user, int n)
{
    const std::string tag = user + " " + std::to_string(n);
    QByteArray bytes = QByteArray::fromStdString("From: Sender " + tag + " <s" + std::to_string(n) +
                                                 "@example.test>\n"
                                                 "To: " +
                                                 user + "@example.test\n"
                                                 "Subject: Message " +
                                                 tag +
                                                 "\n"
                                                 "Date: Mon, 21 Dec 2026 12:00:00 +0000\n"
                                                 "\n");
    for (int line = 0; line < 40; ++line)
        bytes += QByteArray::fromStdString("line " + std::to_string(line) + " of message " + tag + "\n");
    return {tag, "s" + std::to_string(n) + "@example.test", bytes};
}

// How often each sample arrived at the sink, byte for byte with CRLF line
// ends; arrivals that are no sample count under "?".
std::map<std::string, int> Arrivals(const SmtpSink& sink, const std::vector<Sample>& samples)
{
    std::map<std::string, int> count;
    for (const Sample& s : samples)
        count[s.name] = 0;
    for (const SmtpSink::Message& m : sink.messages()) {
        const QByteArray data = QByteArray::fromStdString(m.data);
        std::string name = "?";
        for (const Sample& s : samples)
            if (CrLf(s.bytes) == data)
                name = s.name;
        ++count[name];
    }
    return count;
}

std::map<std::string, int> EachOnce(const std::vector<Sample>& samples)
{
    std::map<std::string, int> count;
    for (const Sample& s : samples)
        count[s.name] = 1;
    return count;
}

// Lines of the masked output from the first one equal to `from` on.
std::vector<std::string> LinesFrom(const QByteArray& masked, const std::string& from)
{
    std::vector<std::string> lines = SplitLines(masked);
    auto it = std::find(lines.begin(), lines.end(), from);
    return std::vector<std::string>(it, lines.end());
}

class E2eFailures : public ::testing::Test {
protected:
    QTemporaryDir home_;
    ProgramRun run_{home_.path()};

    QString Home() const { return home_.path(); }
    std::vector<std::string> MessageKeys(const std::string& section) const
    {
        host::IniFile ini(run_.ConfigPath().toStdString());
        return ini.ReadNumberedList(section, "Message");
    }
    // Mailbox folder: complete message files and part files.
    int StoredMessages() const { return static_cast<int>(FilesIn(Home(), QStringLiteral("Mailbox"), QStringLiteral("*.eml")).size()); }
    int PartFiles() const { return static_cast<int>(FilesIn(Home(), QStringLiteral("Mailbox"), QStringLiteral("*.part")).size()); }
};

// Two mailboxes on a POP3 server whose name cannot be resolved: the first
// reports the error (log window and error.log), the second is skipped; the
// cycle goes on with the next mailbox; the next download phase tries both
// again.
TEST_F(E2eFailures, UnresolvableServerSharedByTwoMailboxes)
{
    Dovecot dovecot;
    FERVANE_START_DOVECOT(dovecot);
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    const Sample sample = PlainSample();
    ASSERT_FALSE(dovecot.addMessage(sample.bytes).isEmpty());

    MainSettings main;
    main.smtpPort = sink.port();
    MailboxSettings ann;
    ann.server = "pop.fervane.invalid";
    ann.user = "ann";
    ann.password = "pw-ann";
    ann.to = {"ann@dest.test"};
    MailboxSettings ben = ann;
    ben.user = "ben";
    MailboxSettings real;
    real.port = dovecot.port();
    real.user = dovecot.user().toStdString();
    real.password = dovecot.password().toStdString();
    real.to = {"real@dest.test"};
    run_.WriteConfig(ConfigText(main, {ann, ben, real}));

    ASSERT_TRUE(RunToEndWithExit(run_, 1)) << run_.ExitCode() << run_.Output().toStdString();
    const QByteArray masked = run_.MaskedOutput();
    const std::vector<std::string> expected = {
        "<ts> - Mailbox : \"ann - pop.fervane.invalid\"",
        "<ts> - Resolving pop.fervane.invalid",
        "<ts> - ERROR !!! Fervane could not find your POP3 mail server.",
        "<ts> - Done",
        "",
        "<ts> - Mailbox : \"ben - pop.fervane.invalid\"",
        "<ts> - Mailbox skipped !",
        "<ts> - Done",
        "",
        "<ts> - Mailbox : \"" + Section(real) + "\"",
    };
    std::vector<std::string> got = LinesFrom(masked, expected.front());
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected) << masked.toStdString();
    EXPECT_EQ(masked.count("ERROR !!! Fervane could not find your POP3 mail server."), 1);

    const QByteArray errorLog = MaskStampsAndIndent(ReadAll(Home() + QStringLiteral("/Log/error.log")));
    EXPECT_EQ(errorLog.count("ERROR !!! Fervane could not find your POP3 mail server."), 1) << errorLog.toStdString();
    EXPECT_TRUE(errorLog.contains("<ts> - Mailbox [ann - pop.fervane.invalid]\r\n<in>ERROR !!! Fervane could not "
                                  "find your POP3 mail server.\r\n"))
        << errorLog.toStdString();
    EXPECT_FALSE(errorLog.contains("ben - pop.fervane.invalid")) << errorLog.toStdString();

    // The mailbox after them was served and forwarded.
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].data, CrLf(sample.bytes).toStdString());

    // A new phase forgets the failed servers: the first is tried again.
    ASSERT_TRUE(RunToEndWithExit(run_, 1)) << run_.ExitCode() << run_.Output().toStdString();
    const QByteArray again = run_.MaskedOutput();
    EXPECT_EQ(again.count("<ts> - Resolving pop.fervane.invalid\n"), 1) << again.toStdString();
    EXPECT_EQ(again.count("<ts> - Mailbox skipped !\n"), 1) << again.toStdString();
}

// The SMTP server down (a closed loopback port): the downloaded messages stay
// waiting, files and keys; a later run, with the server up, sends them first.
TEST_F(E2eFailures, SmtpServerDownMessagesWaitForALaterRun)
{
    Dovecot dovecot;
    FERVANE_START_DOVECOT(dovecot);
    const std::vector<Sample> samples = {PlainSample(), DotLinesSample()};
    for (const Sample& s : samples)
        ASSERT_FALSE(dovecot.addMessage(s.bytes).isEmpty());

    MainSettings main;
    main.smtpPort = ClosedPort();
    ASSERT_NE(main.smtpPort, 0);
    MailboxSettings box;
    box.port = dovecot.port();
    box.user = dovecot.user().toStdString();
    box.password = dovecot.password().toStdString();
    box.to = {"to@dest.test"};
    run_.WriteConfig(ConfigText(main, {box}));

    ASSERT_TRUE(RunToEndWithExit(run_, 2)) << run_.ExitCode() << run_.Output().toStdString();
    const QByteArray refused = "ERROR !!! The mail server refused the connection. Make sure that you have entered the "
                               "correct value in setup for your SMTP server.";
    EXPECT_TRUE(run_.Output().contains(refused)) << run_.MaskedOutput().toStdString();
    EXPECT_TRUE(run_.Output().contains("0 messages has been sent")) << run_.MaskedOutput().toStdString();
    EXPECT_EQ(StoredMessages(), 2);
    EXPECT_EQ(MessageKeys(Section(box)).size(), 2u);
    const QByteArray errorLog = ReadAll(Home() + QStringLiteral("/Log/error.log"));
    EXPECT_TRUE(errorLog.contains("Msg subject : \"Plain text\"\r\nMailbox [" + QByteArray::fromStdString(Section(box)) +
                                  "]\r\n"))
        << errorLog.toStdString();

    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    {
        host::IniFile ini(run_.ConfigPath().toStdString());
        ASSERT_TRUE(ini.WriteInteger("Main Options", "SMTP Port", sink.port()));
    }
    ASSERT_TRUE(RunToEnd(run_)) << run_.Output().toStdString();
    const QByteArray masked = run_.MaskedOutput();
    // Messages wait: the run begins with the send phase.
    const qsizetype sending = masked.indexOf("SENDING started...");
    const qsizetype downloading = masked.indexOf("DOWNLOADING started...");
    EXPECT_GE(sending, 0) << masked.toStdString();
    EXPECT_TRUE(downloading < 0 || sending < downloading) << masked.toStdString();
    EXPECT_EQ(Arrivals(sink, samples), EachOnce(samples)) << masked.toStdString();
    EXPECT_EQ(StoredMessages(), 0);
    EXPECT_TRUE(MessageKeys(Section(box)).empty());
}

// SIGTERM while a download stalls in the middle of the third message of the
// first of two mailboxes: the session is dropped, the first mailbox's block
// ends with "Done", the second produces no line, the phases still log their
// summaries, the program ends normally; the two messages stored are kept and
// listed, nothing is deleted on the server, and later runs forward every
// message exactly once and leave the server empty.
TEST_F(E2eFailures, SigtermDuringADownloadLosesNothing)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    Pop3Responder server;
    server.addUser("joe", "pw-joe");
    server.addUser("kim", "pw-kim");
    std::vector<Sample> all;
    for (int n = 1; n <= 3; ++n) {
        all.push_back(Numbered("joe", n));
        server.addMessage("joe", all.back().bytes);
    }
    for (int n = 1; n <= 2; ++n) {
        all.push_back(Numbered("kim", n));
        server.addMessage("kim", all.back().bytes);
    }
    server.stallAtRetr(3);
    ASSERT_TRUE(server.listen());

    MainSettings main;
    main.smtpPort = sink.port();
    main.sendImmediately = true;
    MailboxSettings joe;
    joe.port = server.port();
    joe.user = "joe";
    joe.password = "pw-joe";
    joe.timeout = 120;
    joe.to = {"joe@dest.test"};
    MailboxSettings kim = joe;
    kim.user = "kim";
    kim.password = "pw-kim";
    kim.to = {"kim@dest.test"};
    run_.WriteConfig(ConfigText(main, {joe, kim}));

    run_.Start();
    // The two before it written whole and the third begun, all under their
    // part names until the session commits them.
    ASSERT_TRUE(fixtures::WaitUntil([&] { return server.stalled() && PartFiles() == 3; }, 60000))
        << run_.Output().toStdString();
    run_.Process().terminate();  // SIGTERM to the program we started
    ASSERT_TRUE(WaitForEnd(run_, 60000)) << "the program did not end on SIGTERM: " << run_.Output().toStdString();
    EXPECT_FALSE(run_.Crashed());
    EXPECT_EQ(run_.ExitCode(), 0);

    // The stopped cycle as it unwinds; where the close's own line falls is
    // not part of it.
    std::vector<std::string> got = LinesFrom(run_.MaskedOutput(), "<ts> - Mailbox : \"joe - 127.0.0.1\"");
    for (auto it = got.begin(); it != got.end();) {
        if (*it == "<ts> - Fervane deactivated...") {
            it = got.erase(it);
            if (it != got.end() && it->empty())
                it = got.erase(it);
        } else {
            ++it;
        }
    }
    const std::vector<std::string> expected = {
        "<ts> - Mailbox : \"joe - 127.0.0.1\"",
        "<ts> - Connected",
        "<ts> - Warning: the password is sent without encryption to the POP3 server 127.0.0.1 (no secure "
        "connection is set).",
        "<ts> - Logging in",
        "<ts> - Logged in to server.",
        "<ts> - Getting message list",
        "<ts> - Total Messages: 3",
        "<ts> - Fetched: \"Message joe 1\" (2 KB)",
        "<ts> - Fetched: \"Message joe 2\" (2 KB)",
        "<ts> - Done",
        "",
        "<ts> - Downloaded 2 messages",
        "<ts> - DOWNLOADING finished",
        "",
    };
    EXPECT_EQ(got, expected) << run_.MaskedOutput().toStdString();
    EXPECT_TRUE(run_.Output().contains("Fervane deactivated...")) << run_.Output().toStdString();

    // Kept and listed; the part file of the third message is gone; no QUIT,
    // so the server deleted nothing.
    EXPECT_EQ(StoredMessages(), 2);
    EXPECT_EQ(PartFiles(), 0);
    EXPECT_EQ(MessageKeys(Section(joe)).size(), 2u);
    EXPECT_EQ(server.quits(), 0);
    EXPECT_EQ(server.messageCount("joe"), 3);
    EXPECT_TRUE(sink.messages().empty());

    // Later runs complete the work: each message exactly once.
    server.stallAtRetr(0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(RunToEnd(run_)) << run_.Output().toStdString();
    EXPECT_EQ(Arrivals(sink, all), EachOnce(all)) << run_.MaskedOutput().toStdString();
    EXPECT_EQ(StoredMessages(), 0);
    EXPECT_TRUE(MessageKeys(Section(joe)).empty());
    EXPECT_TRUE(MessageKeys(Section(kim)).empty());
    EXPECT_EQ(server.messageCount("kim"), 0);
    // The two stored before the stop were known, and are deleted now.
    EXPECT_EQ(server.messageCount("joe"), 0);
}

// kill -9 while the fourth of five messages is arriving, three being stored
// but not yet committed:
// the next runs forward every message, none twice, and leave no partial file.
TEST_F(E2eFailures, KillDuringADownloadForwardsEveryMessageOnce)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    Pop3Responder server;
    server.addUser("joe", "pw-joe");
    std::vector<Sample> all;
    for (int n = 1; n <= 5; ++n) {
        all.push_back(Numbered("joe", n));
        server.addMessage("joe", all.back().bytes);
    }
    server.stallAtRetr(4);
    ASSERT_TRUE(server.listen());

    MainSettings main;
    main.smtpPort = sink.port();
    MailboxSettings joe;
    joe.port = server.port();
    joe.user = "joe";
    joe.password = "pw-joe";
    joe.timeout = 120;
    joe.to = {"joe@dest.test"};
    run_.WriteConfig(ConfigText(main, {joe}));

    run_.Start();
    // Three written whole and the fourth begun, none committed yet.
    ASSERT_TRUE(fixtures::WaitUntil([&] { return server.stalled() && PartFiles() == 4; }, 60000))
        << run_.Output().toStdString();
    run_.Process().kill();  // SIGKILL to the program we started
    ASSERT_TRUE(WaitForEnd(run_, 30000));
    EXPECT_TRUE(sink.messages().empty());

    server.stallAtRetr(0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(RunToEnd(run_)) << run_.Output().toStdString();
    EXPECT_EQ(Arrivals(sink, all), EachOnce(all)) << run_.MaskedOutput().toStdString();
    EXPECT_EQ(StoredMessages(), 0);
    EXPECT_EQ(PartFiles(), 0);
    EXPECT_TRUE(MessageKeys(Section(joe)).empty());
}

// Standard output into a pipe whose reader went away after the first line
// (`fervane --headless deliver_once | head -1`): every later log line fails
// to be written, and the delivery still goes to its end, whole, with its
// usual exit code.
TEST_F(E2eFailures, ClosedStandardOutputNeverStopsADelivery)
{
    Dovecot dovecot;
    FERVANE_START_DOVECOT(dovecot);
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    std::vector<Sample> samples;
    for (int n = 1; n <= 3; ++n) {
        samples.push_back(Numbered("pipe", n));
        ASSERT_FALSE(dovecot.addMessage(samples.back().bytes).isEmpty());
    }
    MainSettings main;
    main.smtpPort = sink.port();
    main.sendImmediately = true;
    MailboxSettings box;
    box.port = dovecot.port();
    box.user = dovecot.user().toStdString();
    box.password = dovecot.password().toStdString();
    box.to = {"to@dest.test"};
    run_.WriteConfig(ConfigText(main, {box}));

    const QString rcFile = Home() + QStringLiteral("/rc");
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FERVANE_HOME"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("{ \"$@\"; echo $? >\"$0\"; } | head -n 1 >/dev/null"), rcFile,
                 QStringLiteral(FERVANE_TEST_BINARY), QStringLiteral("--headless"), QStringLiteral("--home"), Home(),
                 QStringLiteral("deliver_once")});
    ASSERT_TRUE(fixtures::WaitUntil([&shell] { return shell.state() == QProcess::NotRunning; }, 120000))
        << shell.readAllStandardError().toStdString();
    EXPECT_EQ(ReadAll(rcFile).trimmed(), "0") << "128 + 13 is a death by SIGPIPE";
    EXPECT_EQ(Arrivals(sink, samples), EachOnce(samples));
    EXPECT_EQ(dovecot.messageCount(), 0);
    EXPECT_EQ(StoredMessages(), 0);
}

}  // namespace
}  // namespace fervane::e2e
