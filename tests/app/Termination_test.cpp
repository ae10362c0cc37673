// SIGTERM (logout, a service stop) ends a run with windows cleanly in every
// state: dialogs and message boxes open, a cycle running, a request that
// came before the event loop. Each run is the real program with a test's
// hand on it (DrivenProgram.cpp), on the offscreen platform.
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/ScriptedServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace fervane::app {
namespace {

using testing::ProgramRun;

TEST(Termination, EndsCleanlyWithDialogsOpen)
{
    // A POP3 server that never greets: a cycle with it runs until the (long)
    // time-out.
    fixtures::ScriptedServer pop3;
    pop3.addScript(fixtures::Script().hang());
    ASSERT_TRUE(pop3.listen());
    const QByteArray valid = "[Main Options]\nSMTP Server=127.0.0.1\nSMTP Port=1\nDelivery interval=60\n\n"
                             "[user - 127.0.0.1]\nPOP3 Server=127.0.0.1\nPOP3 Port=" +
                             QByteArray::number(pop3.port()) +
                             "\nPOP3 Timeout=300\nUser ID=user\nTo Address 0=to@example.test\n";
    struct Row {
        const char* what;
        QByteArray config;  // empty: none, so Setup opens at start
        const char* drive;
        const char* open;  // the window open when SIGTERM comes; null: it is raised before Launch
    };
    const Row rows[] = {
        {"Setup opened at start", {}, "", "shown SetupForm"},
        {"mailbox dialog over Setup", {}, "mailbox", "shown MBoxForm"},
        {"the Stop question while a cycle runs", valid, "stop", "shown QMessageBox"},
        {"before the event loop, with Setup to open", {}, "early", nullptr},
        {"before the event loop", valid, "early", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        ProgramRun run(home.path());
        if (!row.config.isEmpty())
            run.WriteConfig(row.config);
        run.StartWindowed(QStringLiteral(FERVANE_DRIVEN_BINARY), {},
                          {QStringLiteral("FERVANE_DRIVE=") + QString::fromLatin1(row.drive)});
        if (row.open) {
            ASSERT_TRUE(run.WaitForOutput(row.open)) << run.Output().constData() << run.Errors().constData();
            ::kill(pid_t(run.Pid()), SIGTERM);
        }
        ASSERT_TRUE(run.Finish(10000)) << "still running: " << run.Output().constData();
        EXPECT_FALSE(run.Crashed());
        EXPECT_EQ(run.ExitCode(), 0) << run.Errors().constData();
        // "deactivated" is the last line: nothing of the stopped cycle comes after it.
        const QByteArray out = run.Output();
        const QByteArray last = " - Fervane deactivated...\n";
        const qsizetype deactivated = out.lastIndexOf(last);
        ASSERT_GE(deactivated, 0) << out.constData();
        EXPECT_FALSE(out.mid(deactivated + last.size()).contains(" - ")) << out.constData();
        EXPECT_FALSE(out.contains("Trying to send Warnings")) << out.constData();
        // The settings are written again on the way out, the same values.
        const QByteArray saved = run.ReadConfig();
        if (row.config.isEmpty()) {
            EXPECT_EQ(saved, QByteArray()) << "no configuration was there, none is made";
        }
        const QList<QByteArray> savedLines = saved.split('\n');
        for (const QByteArray& line : row.config.split('\n'))
            EXPECT_TRUE(savedLines.contains(line)) << "lost: " << line.constData() << "\n" << saved.constData();
    }
}

}  // namespace
}  // namespace fervane::app
