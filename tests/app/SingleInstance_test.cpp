// Two copies of the real program with the same and with different homes.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace {

// Starts the program headless in `home`, with its own runtime folder.
std::unique_ptr<QProcess> Start(const QString& home, const QString& runtime,
                                QStringList extra = {})
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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

TEST(SingleInstance, CopyStartsAgainAfterTheFirstEnded)
{
    QTemporaryDir home, runtime;
    ASSERT_TRUE(home.isValid() && runtime.isValid());
    for (int run = 0; run < 2; ++run) {
        auto copy = Start(home.path(), runtime.path(), {QStringLiteral("deliver_once")});
        ASSERT_TRUE(copy->waitForFinished(15000));
        EXPECT_EQ(copy->exitCode(), 0);
        const QByteArray out = copy->readAllStandardOutput();
        EXPECT_TRUE(out.contains("launched")) << "run " << run << ": " << out.constData();
        EXPECT_TRUE(out.contains("deactivated...")) << "run " << run;
    }
}

}  // namespace
