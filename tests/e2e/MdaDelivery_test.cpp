// The real program, headless, delivering a mailbox through a delivery
// program: fetched from a private Dovecot by POP3, each message of the
// real-world-like corpus goes to the stand-in program on its standard input,
// byte for byte with LF line ends, %F its From: address; the program's output
// reaches the mailbox's log, the store is empty afterwards.
#include "tests/e2e/E2e.h"
#include "tests/e2e/Messages.h"
#include "tests/e2e/RealWorldMessages.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/FileText.h"

#include "support/host/IniFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace fervane::e2e {
namespace {

using testing::Dovecot;
using testing::ProgramRun;

TEST(E2eMda, EveryMessageReachesTheProgramByteForByte)
{
    Dovecot source;
    FERVANE_START_DOVECOT(source);
    std::vector<Sample> corpus = RealWorldSamples();
    corpus.push_back(LargeImageSample());
    corpus.push_back(DotLinesSample());
    for (const Sample& s : corpus)
        ASSERT_FALSE(source.addMessage(s.bytes).isEmpty());

    QTemporaryDir home;
    ProgramRun run(home.path());
    MailboxSettings box;
    box.port = source.port();
    box.user = source.user().toStdString();
    box.password = source.password().toStdString();
    run.WriteConfig(ConfigText(MainSettings(), {box}));
    const std::string out = home.path().toStdString() + "/delivered";
    {
        host::IniFile ini(run.ConfigPath().toStdString());
        ASSERT_TRUE(ini.WriteString(Section(box), "Deliver To", "MDA"));
        ASSERT_TRUE(ini.WriteString(Section(box), "MDA Command", std::string(FERVANE_MDA_PROBE) + " copy " + out
                                                                       + " -f %F"));
    }
    ASSERT_TRUE(RunToEnd(run, 240000)) << run.ExitCode() << (run.Output() + run.Errors()).toStdString();

    // In the order the server numbered them, one run each.
    std::string expected, words;
    for (const Sample& s : corpus) {
        expected += fixtures::LfLineEnds(CrLf(s.bytes).toStdString());
        words += "[-f][" + s.fromAddress + "]\n";
    }
    const QByteArray got = ReadAll(QString::fromStdString(out));
    EXPECT_EQ(got.size(), qsizetype(expected.size()));
    EXPECT_TRUE(got.toStdString() == expected) << "the program read other bytes than the server sent";
    EXPECT_EQ(ReadAll(QString::fromStdString(out + ".args")).toStdString(), words);
    EXPECT_EQ(source.messageCount(), 0);
    EXPECT_TRUE(FilesIn(home.path(), QStringLiteral("Mailbox"), QStringLiteral("*.eml")).isEmpty());
    const QByteArray log = ReadAll(home.path() + "/Log/" + QString::fromStdString(Section(box)) + ".log");
    EXPECT_EQ(log.count("Message delivered through delivery program"), qsizetype(corpus.size())) << log.toStdString();
}

}  // namespace
}  // namespace fervane::e2e
