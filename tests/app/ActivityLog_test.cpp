/*
 * Checks the activity log at the places where its text comes out: the list of lines in memory, a
 * text view that follows it, an echo stream, and the error log file. AddToLog is tested through
 * the first three and LogError through the file. The fixture gives a test its own program home and
 * a fixed clock and locale, so that expected text can be compared character by character. Its
 * hooks read the fixture's own members, so a test changes the mailbox, the subject or the check
 * box by assigning to them before the next call.
 */
#include "app/ActivityLog.h"
#include "app/MainWindow.h"
#include "store/LogFile.h"
#include "support/host/DateTime.h"
#include "support/host/FStream.h"
#include "support/host/Files.h"
#include "support/host/Paths.h"
#include "tests/fixtures/FileText.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fervane::app {
namespace {

using fixtures::ReadAll;

const std::string kStamp = "21.12.99 14:03:05 - ";
// As many blanks as the stamp is long, 8 + 1 + 8 + 3 = 20, so that the error text lines up behind
// it. It must stay below kStamp, since constants of one file are initialised in the order they are
// written.
const std::string kIndent(kStamp.size(), ' ');
// Line ends are CRLF on each platform. The blank line seen under the header is part of the entry
// that follows, which is why expected entries begin with a line break of their own.
const std::string kHeader = std::string(66, '=') + "\r\nFervane Log file.\r\n" + std::string(66, '=')
    + "\r\nERRORS :\r\n";

// A fresh program home, a fixed clock and a German locale (the stamp above);
// the hooks stand in for the main window and the setup dialog.
class ActivityLogTest : public ::testing::Test {
protected:
    // The log member is already constructed when this runs, so its constructor cannot count on the
    // home, clock or locale set here. The path of the error log is asked for last, when the home
    // is known.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        host::InitProgramHome(dir.path().toStdString());
        host::SetFixedClock(QDateTime(QDate(1999, 12, 21), QTime(14, 3, 5)));
        host::SetFixedLocale(QLocale(QLocale::German, QLocale::Germany));
        // The reporter is held outside the fixture and captures it, so TearDown has to take it
        // back before the fixture is destroyed.
        store::SetLogFailureReporter([this](const std::string& text) { reports.push_back(text); });
        // The hooks go by position: the mailbox's name, the message's subject, whether errors are
        // logged, and the one that switches that off. The first three return what the members hold
        // at the moment of the call.
        log.SetHooks({
            [this] { return mailbox; },
            [this] { return subject; },
            [this] { return logErrors; },
            [this] { logErrors = false; },
        });
        errorLog = TActivityLog::ErrorLogPath();
    }
    // Clock, locale and reporter belong to the whole process. Left in place, they would leak into
    // the next test, and the reporter would point at a destroyed fixture.
    void TearDown() override
    {
        host::SetFixedClock(std::nullopt);
        host::SetFixedLocale(std::nullopt);
        store::SetLogFailureReporter({});
    }

    // Declared before the log so that it is destroyed after it: the folder is still there while
    // the log ends.
    QTemporaryDir dir;
    TActivityLog log;
    std::string mailbox = "joe - mailhost";
    std::string subject = "Hello";
    bool logErrors = true;
    std::vector<std::string> reports;
    std::string errorLog;
};

TEST_F(ActivityLogTest, LinesCarryTheStampAndSplitAtLineBreaks)
{
    log.AddToLog("Connected.");
    log.AddToLog("");
    log.AddToLog("Fervane launched\r\n");
    log.AddToLog("first\nsecond\r\nthird");  // only a final break makes a line
    // Four calls give five lines. The empty text stays without a stamp, the final CRLF adds an
    // empty line, and inside a text a CRLF turns into one blank, not two.
    const std::vector<std::string> expected = {
        kStamp + "Connected.", "", kStamp + "Fervane launched", "", kStamp + "first second third",
    };
    EXPECT_EQ(log.memLog().Lines(), expected);
}

// A decoded Subject or From (or a server's text) cannot forge a log line or
// put control codes into the window, the echo or the error log.
TEST_F(ActivityLogTest, OutsideTextCannotForgeLinesOrSendControlCodes)
{
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    log.SetEcho(echo);
    // The CRLF becomes one blank and the two ESC and the BEL become a question mark each. The
    // printable rest of the sequences, which would set a terminal's title and clear its screen,
    // stays as harmless text.
    const std::string forged = "Hi\r\n" + kStamp + "Message sent\x1b]0;owned\x07\x1b[2J";
    const std::string safe = "Hi " + kStamp + "Message sent?]0;owned??[2J";
    log.AddToLog("ERROR !!! \"" + forged + "\" too large message.");
    log.AddToLog("Done\r\n");
    const std::vector<std::string> lines = {kStamp + "ERROR !!! \"" + safe + "\" too large message.", kStamp + "Done",
                                            ""};
    EXPECT_EQ(log.memLog().Lines(), lines);
    // Going from writing to reading on one stream needs a repositioning in between, and the text
    // has to be read from its start.
    std::rewind(echo);
    char buffer[512] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, echo);
    std::fclose(echo);
    EXPECT_EQ(std::string(buffer, got), lines[0] + "\n" + lines[1] + "\n\n");

    // The subject tries to add a second Mailbox row to the entry. In the expected text it stays
    // inside the quotes of its own row.
    subject = "Re: x\r\nMailbox [other]\x1b[31m";
    mailbox = "joe - mailhost";
    log.LogError("ERROR !!! Recipient rejected: 550 no\r\n\x1b[0m", true);
    EXPECT_EQ(ReadAll(errorLog), kHeader + "\r\n" + kStamp + "Msg subject : \"Re: x Mailbox [other]?[31m\"\r\n"
                                     + "Mailbox [joe - mailhost]\r\n" + kIndent
                                     + "ERROR !!! Recipient rejected: 550 no ?[0m\r\n");
}

TEST_F(ActivityLogTest, WindowHoldsAtMost32000LinesPlusTheNewOne)
{
    TLogLines& lines = log.memLog();
    for (int i = 0; i < TLogLines::kMaxLines; ++i)
        lines.Add("x");
    // The limit is compared before a line goes in: with 32000 lines held there is still room for
    // this one. The next call finds 32001, empties the list and leaves only its own line.
    lines.Add("32001st");
    EXPECT_EQ(lines.Count(), 32001) << "32000 is not yet more than 32000";
    log.AddToLog("next");
    ASSERT_EQ(lines.Count(), 1) << "emptied first, nothing saved";
    EXPECT_EQ(lines.Lines()[0], kStamp + "next");
}

TEST_F(ActivityLogTest, TextViewFollowsTheLines)
{
    QPlainTextEdit view;
    FollowLogLines(log.memLog(), &view);
    log.AddToLog("one");
    log.AddToLog("two\r\n");
    // The view joins its lines with line breaks and puts none after the last, so the break at the
    // end stands for the empty line that the final CRLF made.
    EXPECT_EQ(view.toPlainText().toStdString(), kStamp + "one\n" + kStamp + "two\n");
    log.mitClWindowClick();
    EXPECT_EQ(view.toPlainText().toStdString(), "");
    EXPECT_EQ(log.memLog().Count(), 0);
}

TEST_F(ActivityLogTest, HeadlessEchoesEveryLineToStandardOutputAndKeepsNone)
{
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    log.SetEcho(echo);
    log.KeepLines(false);  // nothing shows them
    log.AddToLog("Fervane launched\r\n");
    log.AddToLog("Connected.");
    EXPECT_EQ(log.memLog().Count(), 0);
    std::rewind(echo);
    char buffer[256] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, echo);
    std::fclose(echo);
    EXPECT_EQ(std::string(buffer, got), kStamp + "Fervane launched\n\n" + kStamp + "Connected.\n");
}

// What the echo file holds so far, read beside the stream's own position.
std::string EchoText(std::FILE* echo)
{
    // Reading goes through the file descriptor at offset 0, so the stream's position stays put and
    // only text that has left the stream's buffer is seen. A failed read and an empty file both
    // give an empty string; more than 512 bytes would be cut off.
    char buffer[512] = {};
    const ssize_t got = ::pread(fileno(echo), buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
}

// Headless runs write the lines of one turn of the event loop together: none
// is lost or reordered, none waits past the next turn, and the lines held
// when the log ends are written then.
TEST_F(ActivityLogTest, EchoPerTurnWritesEachTurnsLinesAtTheNextTurn)
{
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    {
        // The inner block ends this log while the echo file is still open, so that what its
        // destructor writes can be read afterwards.
        TActivityLog perTurn;
        perTurn.KeepLines(false);
        perTurn.SetEcho(echo, true);
        perTurn.AddToLog("one");
        perTurn.AddToLog("two\r\n");
        EXPECT_EQ(EchoText(echo), "") << "held for the turn";
        QCoreApplication::processEvents();
        EXPECT_EQ(EchoText(echo), kStamp + "one\n" + kStamp + "two\n\n");
        QCoreApplication::processEvents();  // nothing held: nothing written twice
        perTurn.AddToLog("three");
        EXPECT_EQ(EchoText(echo), kStamp + "one\n" + kStamp + "two\n\n");
    }
    EXPECT_EQ(EchoText(echo), kStamp + "one\n" + kStamp + "two\n\n" + kStamp + "three\n");
    std::fclose(echo);
}

TEST_F(ActivityLogTest, ErrorLogGetsItsHeaderOnceAndAppendsEntries)
{
    EXPECT_FALSE(host::FileExists(errorLog));
    log.LogError("ERROR !!! Connection refused", false);
    log.LogError("ERROR !!! Recipient rejected", true);
    // With false the stamp stands before the mailbox row; with true a subject row comes first and
    // takes the stamp, as in the second entry. The error text is indented in both.
    const std::string first = "\r\n" + kStamp + "Mailbox [joe - mailhost]\r\n" + kIndent
        + "ERROR !!! Connection refused\r\n";
    const std::string second = "\r\n" + kStamp + "Msg subject : \"Hello\"\r\nMailbox [joe - mailhost]\r\n"
        + kIndent + "ERROR !!! Recipient rejected\r\n";
    EXPECT_EQ(ReadAll(errorLog), kHeader + first + second);
    EXPECT_EQ(log.FErrorLog->Handle(), -1) << "not held open between entries";

    // A later run appends to what the earlier one wrote, without a second header.
    TActivityLog later;
    // This log was given no hooks: the mailbox name comes out empty and the entry is written all
    // the same.
    later.LogError("again", false);
    EXPECT_EQ(ReadAll(errorLog), kHeader + first + second + "\r\n" + kStamp + "Mailbox []\r\n" + kIndent + "again\r\n");
}

TEST_F(ActivityLogTest, AnEmptyErrorLogGetsTheHeader)
{
    // The folder must exist before the stream can create the file. What counts for the header is
    // that the file is empty, not that it is missing.
    host::ForceFolders(host::FolderOf(errorLog));
    std::ofstream(errorLog, std::ios::binary).flush();
    log.LogError("e", false);
    EXPECT_EQ(ReadAll(errorLog), kHeader + "\r\n" + kStamp + "Mailbox [joe - mailhost]\r\n" + kIndent + "e\r\n");
}

TEST_F(ActivityLogTest, ErrorLogThatCannotBeOpenedUnchecksTheBoxAndDropsTheEntry)
{
    host::ForceFolders(errorLog);  // a folder where the file should be
    log.LogError("lost", false);
    EXPECT_FALSE(log.FErrorLog);
    EXPECT_FALSE(logErrors);
    EXPECT_EQ(reports, std::vector<std::string>{"Unable to open LOG file!"});

    // The next entry tries again.
    ASSERT_EQ(::rmdir(errorLog.c_str()), 0);
    // The check box is still off from the failure above, and the entry is written nonetheless:
    // LogError does not ask the box.
    log.LogError("kept", false);
    ASSERT_TRUE(log.FErrorLog);
    EXPECT_NE(ReadAll(errorLog).find("kept"), std::string::npos);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ActivityLogTest, ClearErrorLogFileOnlyWhileTheBoxIsChecked)
{
    log.LogError("old", false);
    const std::string before = ReadAll(errorLog);

    // With the box off the click changes neither the file nor the open log object; with it on,
    // both go, and the next entry starts a new file with its header.
    logErrors = false;
    log.mitClFileClick();
    EXPECT_EQ(ReadAll(errorLog), before);
    EXPECT_TRUE(log.FErrorLog);

    logErrors = true;
    log.mitClFileClick();
    EXPECT_FALSE(host::FileExists(errorLog));
    EXPECT_FALSE(log.FErrorLog);
    log.mitClFileClick();  // a missing file is no error

    log.LogError("new", false);
    EXPECT_EQ(ReadAll(errorLog), kHeader + "\r\n" + kStamp + "Mailbox [joe - mailhost]\r\n" + kIndent + "new\r\n");
}

}  // namespace
}  // namespace fervane::app
