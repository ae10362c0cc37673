// The real program, headless, delivering a mailbox to an LMTP server: POP3
// from one private Dovecot, LMTP into a second one (its loopback port and its
// Unix socket). Every message arrives below the lines Dovecot puts on top,
// byte for byte as it was on the POP3 server. An LMTP server that cannot be
// had keeps its mailbox's mail waiting and leaves the SMTP forwarding of the
// other mailboxes alone, also through the same host.
#include "tests/e2e/E2e.h"
#include "tests/e2e/Messages.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ImapPeek.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>

namespace fervane::e2e {
namespace {

using namespace testing;

// The configuration with `box` delivering to `server` by LMTP.
QByteArray WithLmtp(QByteArray config, const MailboxSettings& box, const std::string& server)
{
    const QByteArray header = QByteArray::fromStdString("[" + Section(box) + "]\n");
    const qsizetype at = config.indexOf(header);
    EXPECT_GE(at, 0);
    config.insert(at + header.size(), QByteArray::fromStdString("Deliver To=LMTP\nLMTP Server=" + server + "\n"));
    return config;
}

class E2eLmtp : public ::testing::Test {
protected:
    MailboxSettings Box() const
    {
        return {.port = source_.port(),
                .user = source_.user().toStdString(),
                .password = source_.password().toStdString(),
                .to = {"fervane@example.test"},
                .imap = {}};
    }
    // What the program said (its log window's lines among it).
    std::string Everything() { return (run_.Output() + run_.Errors()).toStdString(); }

    Dovecot source_;
    Dovecot target_;
    QTemporaryDir home_;
    ProgramRun run_{home_.path()};
};

TEST_F(E2eLmtp, EveryMessageArrivesByteForByteOverTcpAndTheUnixSocket)
{
    target_.enableLmtp();
    target_.enableImap();
    FERVANE_START_DOVECOT(source_);
    FERVANE_START_DOVECOT(target_);
    const std::vector<Sample> samples = {PlainSample(), EightBitHeaderSample(), DotLinesSample(), LongLinesSample(),
                                         HugeSample()};
    std::size_t delivered = 0;
    for (const bool unixSocket : {false, true}) {
        SCOPED_TRACE(unixSocket ? "Unix socket" : "TCP");
        for (const Sample& s : samples)
            ASSERT_FALSE(source_.addMessage(s.bytes).isEmpty());
        const std::string server = unixSocket ? target_.lmtpSocket().toStdString()
                                              : "127.0.0.1:" + std::to_string(target_.lmtpPort());
        run_.WriteConfig(WithLmtp(ConfigText(MainSettings(), {Box()}), Box(), server));

        ASSERT_TRUE(RunToEnd(run_, 240000)) << run_.ExitCode() << Everything();
        EXPECT_EQ(source_.messageCount(), 0);
        EXPECT_TRUE(FilesIn(home_.path(), QStringLiteral("Mailbox"), QStringLiteral("*.eml")).isEmpty());
        delivered += samples.size();

        ImapPeek peek;
        ASSERT_TRUE(peek.open(target_.imapPort(), target_.user(), target_.password())) << peek.error().toStdString();
        const auto got = peek.messages(QStringLiteral("INBOX"));
        ASSERT_TRUE(got.has_value()) << peek.error().toStdString();
        ASSERT_EQ(got->size(), qsizetype(delivered)) << Everything();
        for (const Sample& s : samples) {
            SCOPED_TRACE(s.name);
            const QByteArray expected = CrLf(s.bytes);
            const auto found = std::count_if(got->end() - qsizetype(samples.size()), got->end(),
                                             [&](const ImapMessage& m) { return m.bytes.endsWith(expected); });
            EXPECT_EQ(found, 1);
        }
        for (auto m = got->end() - qsizetype(samples.size()); m != got->end(); ++m)
            EXPECT_TRUE(m->bytes.startsWith("Return-Path: <")) << fixtures::Printable(m->bytes.toStdString(), 200);
    }
}

// The LMTP mailbox comes first, its server on the SMTP server's host says
// nothing until the time-out. It is marked failed as an LMTP server only, so
// the next mailbox still forwards through the SMTP server of that host.
TEST_F(E2eLmtp, ServerThatCannotBeHadKeepsItsMailWaitingAndSmtpGoesOn)
{
    FERVANE_START_DOVECOT(source_);
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    Dovecot other;
    FERVANE_START_DOVECOT(other);
    ASSERT_FALSE(source_.addMessage(PlainSample().bytes).isEmpty());
    ASSERT_FALSE(other.addMessage(DotLinesSample().bytes).isEmpty());

    MainSettings main;
    main.smtpPort = sink.port();
    main.smtpTimeout = 2;
    MailboxSettings byLmtp = Box();
    MailboxSettings bySmtp;
    bySmtp.server = "localhost";  // another section name than the first's
    bySmtp.port = other.port();
    bySmtp.user = other.user().toStdString();
    bySmtp.password = other.password().toStdString();
    bySmtp.to = {"b@dest.test"};
    QTcpServer silent;  // takes connections (the backlog), says nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const std::string server = "127.0.0.1:" + std::to_string(silent.serverPort());
    run_.WriteConfig(WithLmtp(ConfigText(main, {byLmtp, bySmtp}), byLmtp, server));

    ASSERT_TRUE(RunToEndWithExit(run_, 2)) << run_.ExitCode() << Everything();
    ASSERT_TRUE(sink.waitForMessages(1)) << Everything();
    EXPECT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].rcptTo, std::vector<std::string>{"b@dest.test"});
    const QStringList waiting = FilesIn(home_.path(), QStringLiteral("Mailbox"), QStringLiteral("*.eml"));
    ASSERT_EQ(waiting.size(), 1) << Everything();
    EXPECT_EQ(ReadAll(waiting[0]), CrLf(PlainSample().bytes));
}

}  // namespace
}  // namespace fervane::e2e
