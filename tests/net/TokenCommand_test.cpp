// The token command run without waiting: the result comes from the event loop
// after Start has returned, exactly once; a time-out or a cancel kills the
// command, and what the command wrote never shows in an error.
#include "net/TokenCommand.h"
#include "tests/fixtures/ScriptedServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>

namespace fervane::net {
namespace {

using fixtures::WaitUntil;

// Collects every callback of one command.
struct TResults {
    // One entry per callback, so the size tells how often the command called back.
    std::vector<TTokenResult> Got;
    TTokenCommand::TCallback Callback()
    {
        // The lambda keeps a pointer to this object, so the TResults must stay alive for as long
        // as the command can still call back.
        return [this](const TTokenResult& r) { Got.push_back(r); };
    }
};

// Runs the event loop for a while, for checks that nothing arrives.
void RunEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Each pass is capped at 20 ms, so a steady stream of events cannot hold the loop far beyond
    // the asked time.
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The pid a command wrote to a file before it became a long sleep.
pid_t PidFrom(const std::string& file)
{
    // Stays 0 if no number can be read within five seconds. Callers must check for that before
    // using it, since kill takes pid 0 as the caller's own process group.
    pid_t pid = 0;
    WaitUntil([&] {
        // The file is opened anew on each try: at first it may be missing or still empty, and then
        // the read fails and the wait goes on.
        std::ifstream in(file);
        return static_cast<bool>(in >> pid);
    }, 5000);
    return pid;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A killed child that has not been
// waited for still exists, so true means that it was reaped as well. Any errno but ESRCH, such as
// EPERM, counts as still there.
bool ProcessGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(TokenCommand, ResultArrivesFromTheEventLoopOnce)
{
    // 40 * 1024 is the 40960 that head cuts off below, a long token that is still under the 64 KiB
    // bound.
    const std::string bigToken(40 * 1024, 'k');
    const struct {
        std::string line;
        bool ok;
        // The whole expected text: the token if ok is true, the error if not.
        std::string tokenOrError;
    } cases[] = {
        {"/bin/sh -c 'sleep 0.2; printf \"tok-1 \\n second line\\n\"'", true, "tok-1"},
        {"/bin/sh -c 'head -c 40960 /dev/zero | tr \"\\0\" k'", true, bigToken},
        {"/bin/printf 'no newline at the end'", true, "no newline at the end"},
        {"broken 'quote", false, "the token command has a quote that is not closed"},
        {"   ", false, "the token command is empty"},
        {"/nonexistent/helper --user u", false, "the token command \"/nonexistent/helper\" could not be started"},
        {"/bin/sh -c 'exit 3'", false, "the token command failed with exit status 3"},
    };
    for (const auto& c : cases) {
        TTokenCommand command;
        TResults results;
        // Start accepts even a line that cannot be parsed or run; that failure comes through the
        // callback like any other result. It returns false when a run is already going on.
        ASSERT_TRUE(command.Start(c.line, 10000, results.Callback())) << c.line;
        EXPECT_TRUE(results.Got.empty()) << "called inside Start: " << c.line;
        EXPECT_TRUE(command.Running()) << c.line;
        ASSERT_TRUE(WaitUntil([&] { return !results.Got.empty(); })) << c.line;
        // Leaves time for a wrong second callback to arrive before the count is checked.
        RunEventsFor(50);
        ASSERT_EQ(results.Got.size(), 1u) << c.line;
        const TTokenResult& r = results.Got[0];
        EXPECT_FALSE(command.Running()) << c.line;
        EXPECT_EQ(r.Ok, c.ok) << c.line << ": " << r.Error;
        EXPECT_EQ(c.ok ? r.Token : r.Error, c.tokenOrError) << c.line;
    }
}

TEST(TokenCommand, OneRunAtATimeAndTheCallbackMayStartTheNext)
{
    TTokenCommand command;
    TResults results;
    // By the time the callback runs the command must count as idle, or the Start inside it would
    // be refused and the second result would never come.
    ASSERT_TRUE(command.Start("/bin/echo first", 10000, [&](const TTokenResult& r) {
        results.Got.push_back(r);
        EXPECT_FALSE(command.Running());
        EXPECT_TRUE(command.Start("/bin/echo second", 10000, results.Callback()));
    }));
    // The event loop has not turned since the first Start, so that run is still open. The refused
    // call must leave it alone and never use its own callback.
    EXPECT_FALSE(command.Start("/bin/echo refused", 10000, results.Callback()));
    ASSERT_TRUE(WaitUntil([&] { return results.Got.size() == 2; }));
    RunEventsFor(50);
    ASSERT_EQ(results.Got.size(), 2u);
    EXPECT_EQ(results.Got[0].Token, "first");
    EXPECT_EQ(results.Got[1].Token, "second");
}

TEST(TokenCommand, TimeOutKillsTheCommandAndSaysSo)
{
    QTemporaryDir dir;
    const std::string pidFile = dir.path().toStdString() + "/pid";
    TTokenCommand command;
    TResults results;
    QElapsedTimer clock;
    clock.start();
    // The shell writes its own pid and exec then turns that same process into the sleep. Without
    // exec the sleep could be a child with another pid, and the check at the end would look at the
    // shell alone.
    command.Start("/bin/sh -c 'echo $$ > " + pidFile + "; exec sleep 30'", 1000, results.Callback());
    const pid_t pid = PidFrom(pidFile);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return !results.Got.empty(); }));
    // The clock was started before the command, so it cannot show less than the full 1000 ms. The
    // upper bound shows that the 30 second sleep was cut short.
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(results.Got[0].Ok);
    EXPECT_EQ(results.Got[0].Error, "the token command did not finish within 1 seconds and was stopped");
    // Checked without a further wait: the process must be gone by the time the callback has come.
    EXPECT_TRUE(ProcessGone(pid));
}

TEST(TokenCommand, CancelAndDestructorKillWithoutCallback)
{
    QTemporaryDir dir;
    const std::string pidFile = dir.path().toStdString() + "/pid";
    const std::string sleeper = "/bin/sh -c 'echo $$ > " + pidFile + "; exec sleep 30'";
    // Declared outside the block so that it outlives the command, whose destructor is part of the
    // test.
    TResults results;
    pid_t destroyed = 0;
    {
        TTokenCommand command;
        command.Start(sleeper, 10000, results.Callback());
        const pid_t cancelled = PidFrom(pidFile);
        ASSERT_GT(cancelled, 0);
        command.Cancel();
        EXPECT_FALSE(command.Running());
        // No events run between Cancel and this check, so the kill must be complete when Cancel
        // returns.
        EXPECT_TRUE(ProcessGone(cancelled));
        // A result already on its way when the cancel comes is dropped too.
        command.Start("broken 'quote", 10000, results.Callback());
        command.Cancel();
        // Without this, PidFrom could read the first sleeper's pid, and the last check would pass
        // without looking at the second process.
        std::remove(pidFile.c_str());
        command.Start(sleeper, 10000, results.Callback());
        destroyed = PidFrom(pidFile);
        ASSERT_GT(destroyed, 0);
    }
    EXPECT_TRUE(ProcessGone(destroyed));
    RunEventsFor(300);
    EXPECT_TRUE(results.Got.empty());
}

TEST(TokenCommand, WhatTheCommandWroteNeverReachesTheError)
{
    // SECRET goes to the output, to the error stream or to both, so a leak from either would show
    // in the error text. The last command writes 200000 bytes and then sleeps, so its error must
    // come from the size bound and not from its exit.
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"/bin/sh -c 'echo SECRET-out; echo SECRET-err >&2; exit 4'", "failed with exit status 4"},
        {"/bin/sh -c 'echo SECRET-out; echo SECRET-err >&2; kill -9 $$'", "ended by a signal"},
        {"/bin/printf 'SECRET\\tout\\n'", "control characters"},
        {"/bin/sh -c 'echo SECRET-err >&2; echo'", "wrote no token"},
        {"/bin/sh -c 'yes SECRET | head -c 200000; exec sleep 10'", "more than 64 KiB"},
    };
    for (const auto& c : cases) {
        TTokenCommand command;
        TResults results;
        command.Start(c.line, 10000, results.Callback());
        ASSERT_TRUE(WaitUntil([&] { return !results.Got.empty(); })) << c.line;
        const TTokenResult& r = results.Got[0];
        EXPECT_FALSE(r.Ok) << c.line;
        // A failed run hands over no partial token, even where the command wrote one first.
        EXPECT_TRUE(r.Token.empty()) << c.line;
        EXPECT_NE(r.Error.find(c.error), std::string::npos) << r.Error;
        EXPECT_EQ(r.Error.find("SECRET"), std::string::npos) << r.Error;
    }
}

// A password is the first line as it stands (blanks are part of it, the
// line end is not), and the errors name the password command.
TEST(TokenCommand, PasswordIsTheFirstLineAsItStands)
{
    // The first row keeps the blanks at both ends and loses only the CR LF and the second line,
    // whereas a token such as "tok-1 " comes back trimmed.
    const struct {
        std::string line;
        bool ok;
        std::string passwordOrError;
    } cases[] = {
        {"/bin/printf ' pass word \\r\\nsecond\\n'", true, " pass word "},
        {"/bin/printf 'no line end'", true, "no line end"},
        {"/bin/sh -c 'exit 3'", false, "the password command failed with exit status 3"},
        {"/bin/sh -c 'echo'", false, "the password command wrote no password"},
        {"/nonexistent/vault get", false, "the password command \"/nonexistent/vault\" could not be started"},
        {"/bin/sleep 30", false, "the password command did not finish within 1 seconds and was stopped"},
    };
    for (const auto& c : cases) {
        TTokenCommand command(TCommandOutput::Password);
        TResults results;
        // The one second suits the quick commands and is what stops the sleep row.
        command.Start(c.line, 1000, results.Callback());
        ASSERT_TRUE(WaitUntil([&] { return !results.Got.empty(); })) << c.line;
        const TTokenResult& r = results.Got[0];
        EXPECT_EQ(r.Ok, c.ok) << c.line << ": " << r.Error;
        EXPECT_EQ(c.ok ? r.Token : r.Error, c.passwordOrError) << c.line;
    }
}

}  // namespace
}  // namespace fervane::net
