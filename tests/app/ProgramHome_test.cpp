// The real program for a user without a home: no HOME and no home folder in
// the password database (a bare service account).
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

TEST(ProgramHome, WithoutAnyHomeTheProgramRefusesToRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as a user id the password database does not know needs root";
    uid_t stranger = 54321;
    while (::getpwuid(stranger) && stranger < 54400)
        ++stranger;
    ASSERT_EQ(::getpwuid(stranger), nullptr);
    ASSERT_FALSE(QDir(QStringLiteral("/.local/share/fervane")).exists());

    QProcess process;
    QProcessEnvironment env;  // nothing inherited: no HOME, no XDG folders, no FERVANE_HOME
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    process.setProcessEnvironment(env);
    const QString id = QString::number(stranger);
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

}  // namespace
