// Exit codes of the real program that need no servers (a delivery's own
// codes are shown by the end-to-end runs).
#include "support/host/DisplayProbe.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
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
        {"a single delivery without settings", {QStringLiteral("deliver_once")}, 4, "no configuration file"},
        {"a check without settings", {QStringLiteral("--check")}, 4, "no configuration file"},
        {"a check with a delivery", {QStringLiteral("--check"), QStringLiteral("deliver_once")}, 64,
         "--check delivers nothing"},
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

// Without windows, a configuration that is missing or cannot work ends the
// run at once (not only a single delivery): one line per problem on standard
// error, naming the file, the section and the key, and how to make one;
// nothing of Qt's own (cron gives no runtime folder), and the file as it was.
TEST(ExitCodes, HeadlessRunThatCannotWorkEndsAtOnceSayingWhy)
{
    struct Row {
        const char* what;
        QByteArray config;  // empty: no file
        QStringList args;
        std::vector<QByteArray> said;  // each on a line of its own, with the file
        int lines;
    };
    const Row rows[] = {
        {"no file, headless", {}, {}, {"no configuration file ", "open Setup", "--check"}, 1},
        {"no file, single delivery", {}, {QStringLiteral("deliver_once")}, {"no configuration file "}, 1},
        {"no SMTP server, no mailbox",
         "[Main Options]\nSMTP Port=25\n",
         {QStringLiteral("deliver_once")},
         {"[Main Options] \"SMTP Server\": ", "no mailbox", "to mend it: "},
         3},
        {"a mailbox section not named after its user and server",
         "[Main Options]\nSMTP Server=127.0.0.1\n[me - localhost6]\nPOP3 Server=::1\nUser ID=me\n"
         "To Address 0=to@example.test\n",
         {},
         {"Mailbox section [me - localhost6] ", "call it [me - ::1]"},
         2},
        {"a mailbox section without a server",
         "[Main Options]\nSMTP Server=127.0.0.1\n[me - host]\nUser ID=me\nTo Address 0=to@example.test\n",
         {QStringLiteral("deliver_once")},
         {"Mailbox section [me - host] ", "\"POP3 Server\""},
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString ini = home.path() + QStringLiteral("/fervane.ini");
        if (!row.config.isEmpty()) {
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.config);
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FERVANE_HOME"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(FERVANE_TEST_BINARY),
                      QStringList{QStringLiteral("--headless"), QStringLiteral("--home"), home.path()} + row.args);
        ASSERT_TRUE(process.waitForFinished(15000)) << "the run went on";
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), 4) << err.constData();
        EXPECT_EQ(err.count('\n'), row.lines) << err.constData();
        for (const QByteArray& line : err.split('\n')) {
            EXPECT_TRUE(line.isEmpty() || line.startsWith("fervane: ")) << line.constData();
        }
        EXPECT_EQ(err.count(ini.toUtf8()), row.lines == 1 ? 1 : row.lines - 1) << err.constData();
        for (const QByteArray& part : row.said)
            EXPECT_TRUE(err.contains(part)) << part.constData() << "\n" << err.constData();
        // Qt's own notes, not the home's random name (which may hold "Qt").
        const QByteArray notes = QByteArray(err).replace(home.path().toUtf8(), "");
        EXPECT_FALSE(notes.contains("Qt") || notes.contains("XDG_RUNTIME_DIR")) << err.constData();
        EXPECT_FALSE(process.readAllStandardOutput().contains("launched"));
        QFile file(ini);
        EXPECT_EQ(file.exists(), !row.config.isEmpty());
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(file.readAll(), row.config);
        }
    }
}

// Qt's own notes (here: no runtime folder, as under cron) never reach
// standard error in a run without windows that goes ahead: they are in the
// error log.
TEST(ExitCodes, HeadlessRunSaysNothingOfQtsOwn)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray port = QByteArray::number(probe.serverPort());
    probe.close();
    {
        QFile file(home.path() + QStringLiteral("/fervane.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Main Options]\nSMTP Server=127.0.0.1\n[user - 127.0.0.1]\nPOP3 Server=127.0.0.1\n"
                   "POP3 Port=" + port + "\nUser ID=user\nTo Address 0=to@example.test\n");
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FERVANE_HOME"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));  // chatter before the warning
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(FERVANE_TEST_BINARY),
                  {QStringLiteral("--headless"), QStringLiteral("--home"), home.path(), QStringLiteral("deliver_once")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 1) << out.constData() << err.constData();
    EXPECT_TRUE(out.contains("launched")) << out.constData();
    EXPECT_FALSE(err.contains("XDG_RUNTIME_DIR") || err.contains("qt.")) << err.constData();
    // No window system's platform is started, so it has nothing to say
    // either (where it was, its note went to the error log).
    QFile errorLog(home.path() + QStringLiteral("/Log/error.log"));
    ASSERT_TRUE(errorLog.open(QIODevice::ReadOnly));
    EXPECT_FALSE(errorLog.readAll().contains("XDG_RUNTIME_DIR"));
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
