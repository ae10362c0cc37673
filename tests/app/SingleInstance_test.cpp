// Two copies of the real program with the same and with different homes.
#include "tests/fixtures/ProgramRun.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A configuration a headless copy can run with (one that cannot work ends
// the run at once): its mailbox on a port where nothing listens.
void WriteWorkableConfig(const QString& home)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray port = QByteArray::number(probe.serverPort());
    probe.close();
    ASSERT_TRUE(QDir().mkpath(home));
    QFile file(home + QStringLiteral("/fervane.ini"));
    if (file.exists())
        return;
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Main Options]\nSMTP Server=127.0.0.1\nDelivery interval=60\n\n"
               "[user - 127.0.0.1]\nPOP3 Server=127.0.0.1\nPOP3 Port=" + port +
               "\nUser ID=user\nTo Address 0=to@example.test\n");
}

// Starts the program headless in `home` (given a workable configuration),
// with its own runtime folder (none when `runtime` is empty).
std::unique_ptr<QProcess> Start(const QString& home, const QString& runtime,
                                QStringList extra = {})
{
    WriteWorkableConfig(home);
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (runtime.isEmpty())
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("FERVANE_HOME"));
    process->setProcessEnvironment(env);
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--home"), home};
    args += extra;
    process->start(QStringLiteral(FERVANE_TEST_BINARY), args);
    return process;
}

// Waits (bounded) until the process has written `text` to standard output.
bool WaitForOutput(QProcess& process, const QByteArray& text, QByteArray& seen)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        process.waitForReadyRead(200);
        seen += process.readAllStandardOutput();
        if (seen.contains(text))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

std::map<QString, QDateTime> Snapshot(const QString& folder)
{
    std::map<QString, QDateTime> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files[it.filePath()] = it.fileInfo().lastModified();
    }
    return files;
}

void Terminate(QProcess& process)
{
    process.terminate();  // SIGTERM: a headless copy stops and closes
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST(SingleInstance, SecondCopyWithSameHomeExitsAtOnceAndWritesNothing)
{
    QTemporaryDir home, otherHome, runtime;
    ASSERT_TRUE(home.isValid() && otherHome.isValid() && runtime.isValid());

    auto first = Start(home.path(), runtime.path());
    QByteArray firstOut;
    ASSERT_TRUE(WaitForOutput(*first, "launched", firstOut)) << firstOut.constData();

    const auto homeBefore = Snapshot(home.path());
    const auto runtimeBefore = Snapshot(runtime.path());
    auto second = Start(home.path(), runtime.path(), {QStringLiteral("deliver_once")});
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit) << second->readAllStandardError().constData();
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
    EXPECT_EQ(Snapshot(home.path()), homeBefore);
    EXPECT_EQ(Snapshot(runtime.path()), runtimeBefore);

    // A copy without a runtime folder (as cron starts it) sees the lock too,
    // and says nothing, not even what Qt says of a missing runtime folder.
    auto cron = Start(home.path(), QString(), {QStringLiteral("deliver_once")});
    ASSERT_TRUE(cron->waitForFinished(15000));
    EXPECT_EQ(cron->exitCode(), 0);
    EXPECT_EQ(cron->readAllStandardOutput() + cron->readAllStandardError(), QByteArray());
    EXPECT_EQ(Snapshot(home.path()), homeBefore);

    // A copy with windows finds no window to bring up in a headless run: it
    // ends the same way, and the headless copy goes on without a word.
    fervane::testing::ProgramRun windowed(home.path());
    windowed.StartWindowed(QStringLiteral(FERVANE_TEST_BINARY));
    ASSERT_TRUE(windowed.Finish(15000));
    EXPECT_EQ(windowed.ExitCode(), 0);
    EXPECT_EQ(windowed.Output() + windowed.Errors(), QByteArray());
    EXPECT_EQ(Snapshot(home.path()), homeBefore);

    // A copy with a different home is a different program: it runs.
    auto third = Start(otherHome.path(), runtime.path());
    QByteArray thirdOut;
    EXPECT_TRUE(WaitForOutput(*third, "launched", thirdOut)) << thirdOut.constData();
    EXPECT_EQ(third->state(), QProcess::Running);

    Terminate(*third);
    Terminate(*first);
    firstOut += first->readAllStandardOutput();
    EXPECT_TRUE(firstOut.contains("deactivated...")) << firstOut.constData();
}

// Copies that wait for a shared lock on `barrier` while the test holds it
// exclusively, so that all go at the same instant when the test lets go (one
// that comes late passes at once: nothing can hang). `runtime` empty: the
// copy has no XDG_RUNTIME_DIR at all (as under cron).
std::unique_ptr<QProcess> StartBehind(const QString& barrier, const QString& home, const QString& runtime)
{
    WriteWorkableConfig(home);
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FERVANE_HOME"));
    if (runtime.isEmpty())
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process->setProcessEnvironment(env);
    process->start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("flock -s \"$0\" true; exec \"$@\""), barrier,
                    QStringLiteral(FERVANE_TEST_BINARY), QStringLiteral("--headless"), QStringLiteral("--home"),
                    home});
    return process;
}

TEST(SingleInstance, CopiesStartedAtTheSameInstantRunExactlyOne)
{
    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
        GTEST_SKIP() << "flock(1) is needed to start the copies together";
    QTemporaryDir work, runtimeA, runtimeB;
    ASSERT_TRUE(work.isValid() && runtimeA.isValid() && runtimeB.isValid());
    constexpr int kRounds = 20;
    constexpr int kCopies = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const QString home = work.filePath(QStringLiteral("home%1").arg(round));
        const QString barrier = work.filePath(QStringLiteral("go%1").arg(round));
        const int held = ::open(barrier.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        // A desktop session's copy, a cron copy without a runtime folder, and
        // one of another session: all share the home, so only one may run.
        const QString runtimes[kCopies] = {runtimeA.path(), QString(), runtimeB.path()};
        std::vector<std::unique_ptr<QProcess>> copies;
        for (const QString& runtime : runtimes) {
            copies.push_back(StartBehind(barrier, home, runtime));
            ASSERT_TRUE(copies.back()->waitForStarted(10000));
        }
        ::usleep(150 * 1000);  // all wait for the barrier by now
        ::close(held);

        // The losers end at once; the one that runs stays until it is told to go.
        QElapsedTimer clock;
        clock.start();
        auto running = [&copies] {
            int count = 0;
            for (auto& copy : copies)
                count += copy->state() != QProcess::NotRunning;
            return count;
        };
        while (running() > 1 && clock.elapsed() < 15000) {
            for (auto& copy : copies)
                copy->waitForFinished(50);
        }
        // Settle: a second copy that runs would have shown it by now.
        for (auto& copy : copies)
            copy->waitForFinished(300);
        ASSERT_EQ(running(), 1);
        for (auto& copy : copies) {
            if (copy->state() != QProcess::NotRunning) {
                QByteArray out;
                EXPECT_TRUE(WaitForOutput(*copy, "launched", out)) << out.constData();
                Terminate(*copy);
            } else {
                EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(copy->exitCode(), 0);
                EXPECT_EQ(copy->readAllStandardOutput(), QByteArray());
                EXPECT_EQ(copy->readAllStandardError(), QByteArray()) << "the copy that loses says nothing";
            }
        }
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(SingleInstance, CopyStartsAgainAfterTheFirstEnded)
{
    QTemporaryDir home, runtime;
    ASSERT_TRUE(home.isValid() && runtime.isValid());
    for (int run = 0; run < 2; ++run) {
        auto copy = Start(home.path(), runtime.path(), {QStringLiteral("deliver_once")});
        ASSERT_TRUE(copy->waitForFinished(15000));
        EXPECT_EQ(copy->exitCode(), 1) << "the mailbox's server is not there";
        const QByteArray out = copy->readAllStandardOutput();
        EXPECT_TRUE(out.contains("launched")) << "run " << run << ": " << out.constData();
        EXPECT_TRUE(out.contains("deactivated...")) << "run " << run;
    }
}

// A copy with windows started while another runs brings the running one's
// window to the front, out of the notification area too; a headless copy or a
// single delivery does not. Each ends at once with 0 and says nothing. A
// socket file left by a copy that was killed does not keep the next from
// being reached.
TEST(SingleInstance, LaterStartBringsTheHiddenWindowToTheFront)
{
    using fervane::testing::ProgramRun;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString driven = QStringLiteral(FERVANE_DRIVEN_BINARY);
    const QStringList hide{QStringLiteral("FERVANE_DRIVE=hide")};
    ProgramRun killed(dir.path());
    killed.WriteConfig("[Main Options]\nSMTP Server=127.0.0.1\nDelivery interval=60\n\n"
                       "[user - 127.0.0.1]\nPOP3 Server=127.0.0.1\nUser ID=user\nTo Address 0=to@example.test\n");
    killed.StartWindowed(driven, {}, hide);
    ASSERT_TRUE(killed.WaitForOutput("hidden QuorForm")) << killed.Output().constData() << killed.Errors().constData();
    const QStringList sockets =
        QDir(dir.path()).entryList({QStringLiteral("*channel.sock")}, QDir::System | QDir::Hidden);
    ASSERT_EQ(sockets.size(), 1);
    const QString channel = dir.filePath(sockets.front());
    struct stat info {};
    ASSERT_EQ(::lstat(channel.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::kill(pid_t(killed.Pid()), SIGKILL);
    killed.Finish(10000);
    ASSERT_EQ(::lstat(channel.toLocal8Bit().constData(), &info), 0) << "the killed copy's socket file is left";

    ProgramRun running(dir.path());
    running.StartWindowed(driven, {}, hide);
    ASSERT_TRUE(running.WaitForOutput("hidden QuorForm")) << running.Output().constData();

    ProgramRun later(dir.path());
    const QStringList quietThenShowing[] = {{QStringLiteral("--headless")}, {QStringLiteral("deliver_once")}, {}};
    for (const QStringList& args : quietThenShowing) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        later.StartWindowed(QStringLiteral(FERVANE_TEST_BINARY), args);
        ASSERT_TRUE(later.Finish(15000));
        EXPECT_FALSE(later.Crashed());
        EXPECT_EQ(later.ExitCode(), 0);
        EXPECT_EQ(later.Output() + later.Errors(), QByteArray());
    }
    // The window shows once more (and the driver hides it again).
    EXPECT_TRUE(running.WaitForOutput("hidden QuorForm", 15000, 2)) << running.Output().constData();
    running.Process().terminate();
    ASSERT_TRUE(running.Finish(15000));
    EXPECT_EQ(running.ExitCode(), 0);
    EXPECT_EQ(running.Output().count("shown QuorForm"), 2) << "a quiet copy showed the window: "
                                                           << running.Output().constData();
    EXPECT_NE(::lstat(channel.toLocal8Bit().constData(), &info), 0) << "the socket file goes with its copy";
}

}  // namespace
