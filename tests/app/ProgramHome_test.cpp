// The real program for a user without a home: no HOME and no home folder in
// the password database (a bare service account).
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the built program as a child process in headless mode and judges its start-up from outside:
// by exit code, by its output streams and by what it leaves on disk. One test takes away the user
// entry and the environment so that no home can be derived. The other prepares a home with open
// modes and starts the program on it twice. Both wait for the child to end before they read its
// output or look at the folders.
TEST(ProgramHome, WithoutAnyHomeTheProgramRefusesToRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as a user id the password database does not know needs root";
    uid_t stranger = 54321;
    // Searches upwards from 54321 for a user id without an entry in the password database. If
    // every id up to 54399 is taken, the loop stops at 54400 and the assertion below decides.
    while (::getpwuid(stranger) && stranger < 54400)
        ++stranger;
    ASSERT_EQ(::getpwuid(stranger), nullptr);
    // A path built from an empty home would begin at the root. Its absence is checked before the
    // run as well, so that a folder found afterwards points to the child.
    ASSERT_FALSE(QDir(QStringLiteral("/.local/share/fervane")).exists());

    QProcess process;
    QProcessEnvironment env;  // nothing inherited: no HOME, no XDG folders, no FERVANE_HOME
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    process.setProcessEnvironment(env);
    const QString id = QString::number(stranger);
    // setpriv changes the ids and then becomes the program, so the exit code and error text read
    // below are the program's own unless setpriv itself fails.
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups"),
                   QStringLiteral(FERVANE_TEST_BINARY), QStringLiteral("--headless"), QStringLiteral("deliver_once")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    if (err.contains("setpriv:"))
        GTEST_SKIP() << "setpriv cannot change the user here: " << err.constData();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 4) << err.constData();
    EXPECT_TRUE(err.contains("no program home")) << err.constData();
    EXPECT_TRUE(err.contains("--home")) << "it says what to do: " << err.constData();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(QDir(QStringLiteral("/.local/share/fervane")).exists());
}

// A home an older version made readable by all is made private at the first
// start, with one line in the log; the next start has nothing to say.
TEST(ProgramHome, AnOpenHomeIsMadePrivateOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.path() + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Log")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Mailbox")));
    const std::string log = (home + QStringLiteral("/Log/error.log")).toStdString();
    std::FILE* created = std::fopen(log.c_str(), "w");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    // The modes are set explicitly because those given by mkpath and fopen depend on the umask,
    // which may already be strict.
    for (const QString& path : {home, home + QStringLiteral("/Log"), home + QStringLiteral("/Mailbox")})
        ASSERT_EQ(::chmod(path.toStdString().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    auto mode = [](const QString& path) {
        struct stat info {};
        ::stat(path.toStdString().c_str(), &info);
        // Keeps the permission bits and drops the file type, so that a folder compares equal to
        // plain 0700.
        return info.st_mode & 07777;
    };
    const QByteArray line = "Program home made private: " + home.toUtf8() + " (folders 0700, log files 0600)";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An inherited FERVANE_HOME must not compete with the folder given by --home.
        env.remove(QStringLiteral("FERVANE_HOME"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(FERVANE_TEST_BINARY),
                      {QStringLiteral("--headless"), QStringLiteral("--home"), home, QStringLiteral("deliver_once")});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QByteArray out = process.readAllStandardOutput();
        EXPECT_EQ(out.count(line), run == 0 ? 1 : 0) << out.constData();
        EXPECT_EQ(mode(home), 0700u);
        EXPECT_EQ(mode(home + QStringLiteral("/Log")), 0700u);
        EXPECT_EQ(mode(home + QStringLiteral("/Mailbox")), 0700u);
        EXPECT_EQ(mode(QString::fromStdString(log)), 0600u);
    }
}

}  // namespace
