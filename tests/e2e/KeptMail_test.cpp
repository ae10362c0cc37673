// The real program with the mailbox keys "Max Messages Per Session" and
// "Delete After Days", against a private Dovecot and the storing SMTP server.
#include "tests/e2e/E2e.h"
#include "tests/e2e/Messages.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/SmtpSink.h"

#include "support/host/IniFile.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace fervane::e2e {
namespace {

using testing::Dovecot;
using testing::ProgramRun;
using testing::SmtpSink;

struct Rig {
    QTemporaryDir home;
    ProgramRun run{home.path()};
    Dovecot dovecot;
    SmtpSink sink;
    MailboxSettings box;

    // The configuration with the mailbox's extra keys.
    void Configure(bool leave, const std::vector<std::pair<const char*, std::string>>& keys)
    {
        MainSettings main;
        main.smtpPort = sink.port();
        main.sendImmediately = true;
        box.port = dovecot.port();
        box.user = dovecot.user().toStdString();
        box.password = dovecot.password().toStdString();
        box.leaveOnServer = leave;
        box.to = {"to@dest.test"};
        run.WriteConfig(ConfigText(main, {box}));
        host::IniFile ini(run.ConfigPath().toStdString());
        for (const auto& [key, value] : keys)
            ASSERT_TRUE(ini.WriteString(Section(box), key, value));
    }
    QString KnownIdsFile() const
    {
        const QStringList lists = QDir(home.path()).entryList({QStringLiteral("*.uid")}, QDir::Files);
        return lists.size() == 1 ? home.path() + "/" + lists.front() : QString();
    }
};

// Five messages, two per session: three runs, the oldest first, each message
// once and byte for byte; the first two runs say how many are left.
TEST(E2eKeptMail, FiveMessagesTwoPerRun)
{
    Rig rig;
    FERVANE_START_DOVECOT(rig.dovecot);
    FERVANE_START_SMTP_SINK(rig.sink);
    const std::vector<Sample> samples = {PlainSample(), DotLinesSample(), QuotedPrintableSample(),
                                         AttachmentSample(), EightBitHeaderSample()};
    for (const Sample& s : samples)
        ASSERT_FALSE(rig.dovecot.addMessage(s.bytes).isEmpty());
    rig.Configure(false, {{"Max Messages Per Session", "2"}});

    const int onServer[] = {3, 1, 0};
    const char* left[] = {"3 new message(s) left", "1 new message(s) left", nullptr};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(RunToEnd(rig.run)) << rig.run.Output().toStdString();
        EXPECT_EQ(rig.dovecot.messageCount(), onServer[n]);
        EXPECT_EQ(rig.run.Output().contains("new message(s) left"), left[n] != nullptr)
            << rig.run.MaskedOutput().toStdString();
        if (left[n]) {
            EXPECT_TRUE(rig.run.Output().contains(left[n])) << rig.run.MaskedOutput().toStdString();
        }
    }
    const std::vector<SmtpSink::Message> received = rig.sink.messages();
    ASSERT_EQ(received.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(received[i].data, CrLf(samples[i].bytes).toStdString()) << i;
}

// Left on the server with "Delete After Days=1": nothing goes while the
// forwarding is recent; once the recorded times lie two days back (the file
// edited, as a clock a day on would see it), the next run deletes both
// messages, logs each, and fetches nothing again.
TEST(E2eKeptMail, ForwardedMessagesGoAfterTheirDays)
{
    Rig rig;
    FERVANE_START_DOVECOT(rig.dovecot);
    FERVANE_START_SMTP_SINK(rig.sink);
    ASSERT_FALSE(rig.dovecot.addMessage(PlainSample().bytes).isEmpty());
    ASSERT_FALSE(rig.dovecot.addMessage(DotLinesSample().bytes).isEmpty());
    rig.Configure(true, {{"Delete After Days", "1"}});

    ASSERT_TRUE(RunToEnd(rig.run)) << rig.run.Output().toStdString();
    ASSERT_EQ(rig.sink.messages().size(), 2u);
    ASSERT_TRUE(RunToEnd(rig.run)) << rig.run.Output().toStdString();
    EXPECT_EQ(rig.dovecot.messageCount(), 2);
    EXPECT_FALSE(rig.run.Output().contains("Deleted from the server")) << rig.run.MaskedOutput().toStdString();

    const QString path = rig.KnownIdsFile();
    ASSERT_FALSE(path.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    const QByteArray twoDaysAgo = QByteArray::number(QDateTime::currentSecsSinceEpoch() - 2 * 24 * 3600);
    int forwarded = 0;
    for (QByteArray& line : lines) {
        if (!line.startsWith(" f\t"))
            continue;
        line = " f\t" + twoDaysAgo + line.mid(line.indexOf('\t', 3));
        ++forwarded;
    }
    EXPECT_EQ(forwarded, 2) << "each forwarding recorded once";
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join('\n'));
    file.close();

    ASSERT_TRUE(RunToEnd(rig.run)) << rig.run.Output().toStdString();
    EXPECT_EQ(rig.dovecot.messageCount(), 0);
    EXPECT_EQ(rig.run.Output().count("Deleted from the server after 1 days"), 2) << rig.run.MaskedOutput().toStdString();
    ASSERT_TRUE(RunToEnd(rig.run)) << rig.run.Output().toStdString();
    EXPECT_FALSE(rig.run.Output().contains("Deleted from the server")) << rig.run.MaskedOutput().toStdString();
    EXPECT_EQ(rig.sink.messages().size(), 2u);
}

}  // namespace
}  // namespace fervane::e2e
