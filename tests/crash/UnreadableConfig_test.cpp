// A configuration file that is there but cannot be read: the real program
// stops at once with a message that names the file and the reason, and leaves
// the file as it was (a run that took it for empty settings could write a
// file without them over it). Run as an unprivileged user, so that the mode
// keeps the file from being read even where the tests run as root.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace fervane::crash {
namespace {

constexpr uid_t kNobody = 65534;

TEST(UnreadableConfig, RunStopsAndLeavesTheFileAsItIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.path();
    const QByteArray settings = "[Main Options]\nSMTP Server=127.0.0.1\nSMTP Port=1\nSend immediately=1\n\n"
                                "[user - 127.0.0.1]\nPOP3 Server=127.0.0.1\nPOP3 Port=1\nUser ID=user\n"
                                "To Address 0=dest@example.test\n";
    const QString ini = home + QStringLiteral("/fervane.ini");
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    ASSERT_EQ(::chmod(ini.toLocal8Bit().constData(), 0), 0);

    QString program = QStringLiteral(FERVANE_TEST_BINARY);
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--home"), home, QStringLiteral("deliver_once")};
    if (::geteuid() == 0) {
        // Root reads any file: the program runs as nobody, who owns the home.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        ASSERT_FALSE(setpriv.isEmpty()) << "setpriv (util-linux) is needed to run the program unprivileged";
        ASSERT_EQ(::chown(home.toLocal8Bit().constData(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(ini.toLocal8Bit().constData(), kNobody, kNobody), 0);
        args.prepend(program);
        args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), QStringLiteral("--")} + args;
        program = setpriv;
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.remove(QStringLiteral("FERVANE_HOME"));
    env.remove(QStringLiteral("FERVANE_FAULT"));
    env.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(program, args);
    ASSERT_TRUE(process.waitForFinished(60000));
    const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 4) << said.toStdString();
    EXPECT_TRUE(said.contains("Unable to read the configuration file " + ini.toLocal8Bit() + ": Permission denied"))
        << said.toStdString();

    ASSERT_EQ(::chmod(ini.toLocal8Bit().constData(), 0600), 0);
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), settings) << "the file was written over";
    for (const QString& name : QDir(home).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(QStringLiteral(".fervane.ini."))) << "a temporary was left: " << name.toStdString();
}

}  // namespace
}  // namespace fervane::crash
