// Exit codes of the real program that need no servers (a delivery's own
// codes are shown by the end-to-end runs).
#include "support/host/DisplayProbe.h"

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

// A display that is named but cannot be opened: one line that says how to
// run without windows, the settings exit code, and no abort (Qt's own way).
TEST(ExitCodes, NoDisplayIsOneLineAndNoAbort)
{
    QTemporaryDir home, runtime;
    ASSERT_TRUE(home.isValid() && runtime.isValid());
    int freeX = 90;  // a local X display nobody serves
    while (fervane::host::SocketAccepts("/tmp/.X11-unix/X" + std::to_string(freeX), true) ||
           QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(freeX)))
        ++freeX;
    const QString x = QStringLiteral(":%1").arg(freeX);
    struct Row {
        const char* what;
        QString wayland;  // WAYLAND_DISPLAY, empty: unset
        QString x11;      // DISPLAY, empty: unset
        QByteArray named;
    };
    const Row rows[] = {
        {"compositor gone", QStringLiteral("wayland-0"), {}, "(WAYLAND_DISPLAY=wayland-0)"},
        {"X server gone", {}, x, "(DISPLAY=" + x.toUtf8() + ")"},
        {"both gone", QStringLiteral("wayland-9"), x, "(WAYLAND_DISPLAY=wayland-9, DISPLAY=" + x.toUtf8() + ")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"FERVANE_HOME", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        if (!row.wayland.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), row.wayland);
        if (!row.x11.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), row.x11);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(FERVANE_TEST_BINARY), {QStringLiteral("--home"), home.path()});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.constData();
        EXPECT_EQ(process.exitCode(), 4) << err.constData();
        EXPECT_EQ(err, "fervane: no display could be opened " + row.named +
                           ": start it with --headless (or from cron) to deliver without windows\n");
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

}  // namespace
