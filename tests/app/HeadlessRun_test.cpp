// What the real program loads: a run without windows works with no display
// and no platform named, and loads none of a window system's libraries (no
// platform plugin can load without them); its desktop part is loaded only for
// a run with windows, the keyring's part (with the session bus) only in a
// desktop session where a password is to be read or written. The dynamic
// loader names every file it loads (LD_DEBUG=files), dlopen()ed ones too.
// The cipher library comes with the TLS module, at the first TLS connection.
#include "support/host/DisplayProbe.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/TestPki.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The files the loader was asked for in `trace`.
QList<QByteArray> LoadedFiles(const QByteArray& trace)
{
    QList<QByteArray> files;
    for (const QByteArray& line : trace.split('\n')) {
        const qsizetype at = line.indexOf("file=");
        if (at >= 0)
            files << line.mid(at + 5, line.indexOf(' ', at) - at - 5);
    }
    return files;
}

bool AnyContains(const QList<QByteArray>& files, const char* part)
{
    for (const QByteArray& file : files)
        if (file.contains(part))
            return true;
    return false;
}

struct TTracedRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
    QList<QByteArray> files;  // what the loader loaded
};

// Runs the program on a home whose configuration is `config`, in `env` with
// the loader's trace on.
TTracedRun RunTraced(const QString& home, const QByteArray& config, QProcessEnvironment env, const QStringList& args,
                     const QString& program = QStringLiteral(FERVANE_TEST_BINARY))
{
    TTracedRun run;
    QFile file(home + QStringLiteral("/fervane.ini"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return run;
    file.close();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, QStringList{QStringLiteral("--home"), home} + args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.files = LoadedFiles(run.err);
    return run;
}

const char* const kCipherLibrary[] = {"libssl", "libcrypto", "fervane-tls"};

TEST(HeadlessRun, LoadsNoWindowSystemAndTheDesktopPartOnlyWhenNeeded)
{
    QTcpServer probe;  // a port nobody listens on: the check fails at once
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray port = QByteArray::number(probe.serverPort());
    probe.close();
    int freeX = 90;  // a local X display nobody serves
    while (fervane::host::SocketAccepts("/tmp/.X11-unix/X" + std::to_string(freeX), true) ||
           QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(freeX)))
        ++freeX;
    const char* const windowSystem[] = {"libQt6Gui", "libQt6Widgets", "libQt6Network", "/platforms/", "libxcb",
                                        "fervane-desktop"};
    const char* const sessionBus[] = {"libQt6DBus", "keychain", "fervane-keyring"};
    struct Row {
        const char* what;
        QStringList args;
        QByteArray password;  // of the mailbox
        bool bus;             // a session bus is named (one that is not there)
        QString display;      // DISPLAY, empty: unset
        int code;
        const char* said;  // on standard output or standard error
        bool desktopPart;  // fervane-desktop.so (and with it the window system) loaded
    };
    // Outside a desktop session nothing of the bus loads; in one, the
    // keyring's part is asked at the latest when the settings are saved.
    const Row rows[] = {
        {"a single delivery", {"--headless", "deliver_once"}, "secret", false, {}, 1, "refused the connection", false},
        {"without --headless and without a display", {"deliver_once"}, "secret", false, {}, 1, "launched", false},
        {"a check", {"--check"}, "secret", false, {}, 3, "POP3", false},
        {"a desktop session, the password in the file", {"--headless", "deliver_once"}, "secret", true, {}, 1,
         "refused the connection", false},
        {"a desktop session, the password in the keyring", {"--headless", "deliver_once"}, "{keyring}", true, {}, 1,
         "is kept in the keyring, which cannot be reached", false},
        {"a run with windows", {}, "secret", false, QStringLiteral(":%1").arg(freeX), 4, "no display could be opened", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"FERVANE_HOME", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY",
                                 "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());  // no bus socket in it
        if (row.bus)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + home.path() + "/no-bus");
        if (!row.display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), row.display);
        const TTracedRun run = RunTraced(home.path(),
                                         "[Main Options]\nSMTP Server=127.0.0.1\n[user - 127.0.0.1]\nPOP3 Server=127.0.0."
                                         "1\nPOP3 Port=" + port + "\nUser ID=user\nUser Password=" + row.password +
                                             "\nTo Address 0=to@example.test\n",
                                         env, row.args);
        const QByteArray& out = run.out;
        const QByteArray& err = run.err;
        const QList<QByteArray>& files = run.files;
        EXPECT_EQ(run.code, row.code) << out.constData();
        EXPECT_TRUE(out.contains(row.said) || err.contains(row.said)) << out.constData();
        ASSERT_TRUE(AnyContains(files, "libQt6Core")) << "the loader's trace is missing";
        EXPECT_EQ(AnyContains(files, "fervane-desktop"), row.desktopPart);
        if (!row.desktopPart) {
            for (const char* library : windowSystem)
                EXPECT_FALSE(AnyContains(files, library)) << library;
        }
        if (!row.bus && !row.desktopPart) {
            for (const char* library : sessionBus)
                EXPECT_FALSE(AnyContains(files, library)) << library;
        }
        if (row.password == "{keyring}") {
            EXPECT_TRUE(AnyContains(files, "fervane-keyring"));
        }
        if (!row.desktopPart) {
            for (const char* library : kCipherLibrary)
                EXPECT_FALSE(AnyContains(files, library)) << library;
        }
    }
}

// A mailbox over POP3S: the TLS module (and with it the cipher library) is
// loaded for it, the certificate is checked and the session works; still no
// window system. A program without its module fails the connection saying
// so, and never talks to the server in plain text.
TEST(HeadlessRun, LoadsTheTlsModuleForATlsMailbox)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    fervane::testing::TestPki pki(home.path().toStdString());
    const auto issued = pki.issue("server", {"localhost"}, {"127.0.0.1"});
    fervane::testing::Dovecot dovecot;
    dovecot.enableTls(QString::fromStdString(issued.certFile), QString::fromStdString(issued.keyFile));
    FERVANE_START_DOVECOT(dovecot);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"FERVANE_HOME", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY",
                             "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("SSL_CERT_FILE"), QString::fromStdString(pki.caFile()));
    const QByteArray config = "[Main Options]\nSMTP Server=127.0.0.1\n[fervane - localhost]\nPOP3 Server=localhost\n"
                              "POP3 Port=" + QByteArray::number(dovecot.tlsPort()) + "\nPOP3 Security=TLS\nUser ID=" +
                              dovecot.user().toUtf8() + "\nUser Password=" + dovecot.password().toUtf8() +
                              "\nTo Address 0=to@example.test\n";
    const TTracedRun run = RunTraced(home.path(), config, env, {QStringLiteral("--headless"), QStringLiteral("deliver_once")});
    EXPECT_EQ(run.code, 0) << run.out.constData();
    ASSERT_TRUE(AnyContains(run.files, "libQt6Core")) << "the loader's trace is missing";
    for (const char* library : kCipherLibrary)
        EXPECT_TRUE(AnyContains(run.files, library)) << library;
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "fervane-desktop"})
        EXPECT_FALSE(AnyContains(run.files, library)) << library;

    QTemporaryDir alone;  // the program without the modules beside it
    ASSERT_TRUE(alone.isValid());
    const QString program = alone.path() + QStringLiteral("/fervane");
    ASSERT_TRUE(QFile::copy(QStringLiteral(FERVANE_TEST_BINARY), program));
    ASSERT_TRUE(dovecot.addMessage("Subject: waits\n\nbody\n").size() > 0);
    const TTracedRun without = RunTraced(home.path(), config, env, {QStringLiteral("--headless"), QStringLiteral("deliver_once")}, program);
    EXPECT_EQ(without.code, 1) << without.out.constData();
    EXPECT_TRUE(without.out.contains("TLS is not available: fervane-tls.so") ||
                without.err.contains("TLS is not available: fervane-tls.so"))
        << without.out.constData();
    EXPECT_FALSE(AnyContains(without.files, "libssl"));
    EXPECT_EQ(dovecot.messageCount(), 1);
    EXPECT_EQ(dovecot.log().count("Login: user=<fervane>"), 1) << dovecot.log().constData();  // the first run's
}

}  // namespace
