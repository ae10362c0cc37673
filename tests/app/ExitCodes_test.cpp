// Exit codes of the real program that need no servers (a delivery's own
// codes are shown by the end-to-end runs).
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(ExitCodes, WithoutServers)
{
    struct Row {
        const char* what;
        QStringList args;
        int code;
        const char* said;  // in standard output or standard error
    };
    const Row rows[] = {
        {"help", {QStringLiteral("--help")}, 0, "Exit codes of deliver_once"},
        // 2 would say "the send phase failed" to cron.
        {"unknown option", {QStringLiteral("--frobnicate")}, 64, "unknown option --frobnicate"},
        {"a single delivery without settings", {QStringLiteral("deliver_once")}, 4, "launched"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FERVANE_HOME"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(FERVANE_TEST_BINARY),
                      QStringList{QStringLiteral("--headless"), QStringLiteral("--home"), home.path()} + row.args);
        ASSERT_TRUE(process.waitForFinished(30000));
        const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), row.code) << said.constData();
        EXPECT_TRUE(said.contains(row.said)) << said.constData();
    }
}

// A stored number that cannot be used is said, with key and file, in a
// headless run; the run exits and leaves the user's text in the file.
TEST(ExitCodes, UnusableStoredPortIsSaidAndLeftInTheFile)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString ini = home.path() + QStringLiteral("/fervane.ini");
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Main Options]\nSMTP Server=127.0.0.1\nSMTP Port=65536\n");
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FERVANE_HOME"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(FERVANE_TEST_BINARY),
                  QStringList{QStringLiteral("--headless"), QStringLiteral("--home"), home.path(),
                              QStringLiteral("deliver_once")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 4) << said.constData();  // no mailbox to deliver
    EXPECT_TRUE(said.contains("\"SMTP Port\"")) << said.constData();
    EXPECT_TRUE(said.contains("\"65536\"")) << said.constData();
    EXPECT_TRUE(said.contains(ini.toUtf8())) << said.constData();
    EXPECT_EQ(said.count("\"SMTP Port\""), 1) << said.constData();
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("SMTP Port=65536\n"));
}

}  // namespace
