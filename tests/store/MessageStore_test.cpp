/*
 * Exercises the message store against real files in a temporary program home: message naming,
 * moves between folders, temp and part files, the start-up sweep, and log files. The fixture gives
 * each test a fixed date, locale and counters, so expected paths and log stamps can be written out
 * literally. The name counters, clock, locale and log failure reporter live outside the fixture,
 * so the tests have to reset or restore them. Disk failures come from a table of file calls handed
 * to the part file, which passes calls to the real ones unless a step is chosen to fail.
 */
#include "delivery/MailboxLog.h"
#include "mailboxes/POP3Box.h"
#include "store/KnownIds.h"
#include "store/LogFile.h"
#include "store/MessageStore.h"
#include "store/SessionJournal.h"
#include "support/host/DateTime.h"
#include "support/host/FStream.h"
#include "support/host/Files.h"
#include "support/host/Paths.h"
#include "tests/fixtures/FileText.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>

namespace fervane::store {
namespace {

using fixtures::ReadAll;

// Parent folders are made first because ofstream does not create them. An existing file is cut to
// the new text, and binary mode keeps line ends as given. With no text the result is an empty
// file, which is enough to take a name.
void Touch(const std::string& path, const std::string& text = {})
{
    host::ForceFolders(host::FolderOf(path));
    std::ofstream(path, std::ios::binary) << text;
}

void SetDay(int year, int month, int day)
{
    // The time of day is part of every expected log stamp: 14:03:05 here is the "14:03:05" in the
    // log tests. Changing it breaks them.
    host::SetFixedClock(QDateTime(QDate(year, month, day), QTime(14, 3, 5)));
}

// A fresh program home with a fixed clock (21 Dec 1999) and an English locale.
class StoreTest : public ::testing::Test {
protected:
    // The home is set before any store call, since the routines called without a context work in
    // it. A failed assertion here ends the set-up, and gtest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        home = dir.path().toStdString() + "/home";
        host::InitProgramHome(home);
        host::SetFixedLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
        SetDay(1999, 12, 21);
        // The counters outlast a single test when several run in one process. Without these two
        // resets the first names would depend on which tests ran before, not start at 000.
        ResetMessageNameCounters();
        ResetTempFileCounter();
    }
    void TearDown() override
    {
        host::SetFixedClock(std::nullopt);
        host::SetFixedLocale(std::nullopt);
        // A test's reporter may hold references to its local variables, as the one collecting into
        // a vector does. It has to be dropped before another test can log a failure through it.
        SetLogFailureReporter({});
    }

    // Removes the folder and everything below it when the fixture is destroyed, so the tests need
    // no clean-up of their own files.
    QTemporaryDir dir;
    std::string home;
};

TEST_F(StoreTest, Folders)
{
    EXPECT_EQ(MailboxFolder(), home + "/Mailbox/");
    EXPECT_EQ(BackupFolder(), home + "/Backup/");
    EXPECT_EQ(UndeliveredFolder(), home + "/Undelivered/");
    EXPECT_EQ(UidFileName(), home + "/messages.uid");
    // Has to come before the call to LogFolder, because that call itself creates the folder.
    EXPECT_FALSE(host::FolderExists(home + "/Log"));
    EXPECT_EQ(LogFolder(), home + "/Log/");
    EXPECT_TRUE(host::FolderExists(home + "/Log")) << "made, with its parents, when asked for";
}

// Given a context, the store works in its home and through its file calls
// only: the running program's home stays untouched.
TEST_F(StoreTest, EveryRoutineWorksInTheHomeOfItsContext)
{
    const std::string other = dir.path().toStdString() + "/other";
    int calls = 0;
    host::TIoTable io = host::RealIo();
    // A copy of the real call, taken before the entry is replaced. Calling io.open from inside the
    // wrapper would make it call itself.
    const auto open = io.open;
    io.open = [&](const char* path, int flags, mode_t mode) {
        ++calls;
        return open(path, flags, mode);
    };
    const host::THostContext context{io, other};

    const struct {
        std::string made;
        std::string expected;
    } rows[] = {
        {MailboxFolder(context), other + "/Mailbox/"},
        {BackupFolder(context), other + "/Backup/"},
        {UndeliveredFolder(context), other + "/Undelivered/"},
        {LogFolder(context), other + "/Log/"},
        {UidFileName(context), other + "/messages.uid"},
        {WarningFolder(context), other + "/Warnings/"},
        {NewMessageFileName(context), other + "/Mailbox/21Dec99000.eml"},
        {NewTempFileName(context), other + "/Temp/temp000.eml"},
        {MailboxLogPath("Box", context), other + "/Log/Box.log"},
        {KnownIdsFileName("Box", context), other + "/Box.uid"},
        {JournalFileName("Box", context), other + "/Box.journal"},
    };
    // The paths were made while the table was filled, one call per row. NewMessageFileName and
    // NewTempFileName hand out a new name on each call, so they must not be called again here for
    // comparison.
    for (const auto& row : rows)
        EXPECT_EQ(row.made, row.expected);

    // Touch writes through std::ofstream and the file checks are not given the context, so neither
    // raises the count. Any increase after this point comes from the store's own routines.
    const int beforeWrites = calls;
    Touch(other + "/Mailbox/21Dec99000.eml", "m");
    EXPECT_TRUE(MoveToBackup(other + "/Mailbox/21Dec99000.eml", context));
    EXPECT_TRUE(host::FileExists(other + "/Backup/21Dec99000.eml"));
    Touch(other + "/warning.txt", "w");
    EXPECT_EQ(KeepWarning(other + "/warning.txt", context), other + "/Warnings/warn000000.txt");
    Touch(other + "/Mailbox/21Dec99001.eml.part", "half");
    EXPECT_EQ(SweepPartFiles(context), 1);
    // No message 21Dec99002.eml exists at this point. Writing the record needs just its path and
    // id.
    EXPECT_TRUE(WriteJournal({"Box", {{other + "/Mailbox/21Dec99002.eml", "id"}}}, context));
    EXPECT_TRUE(host::FileExists(other + "/Box.journal"));
    EXPECT_GT(calls, beforeWrites) << "the writes go through the context's calls";

    EXPECT_FALSE(host::FileExists(home)) << "nothing in the program's own home";
}

TEST_F(StoreTest, MessageNamesFollowTheDayAndSkipTakenNames)
{
    const std::string mailbox = home + "/Mailbox/";
    EXPECT_EQ(NewMessageFileName(), mailbox + "21Dec99000.eml");
    EXPECT_TRUE(host::FolderExists(mailbox));
    // No file was stored under 000, yet the next name is 001: the counter in memory moves on, not
    // just the check of the folders.
    EXPECT_EQ(NewMessageFileName(), mailbox + "21Dec99001.eml") << "a name is handed out once";
    Touch(mailbox + "21Dec99000.eml");

    // Names taken in any of the three folders, or by a message being written,
    // or by the record of destinations a message that went has left behind
    // (a new message must not inherit it); the folders are looked at when a
    // download phase names its first message of the day. Names that only
    // look alike ("0007", another suffix, another day) take nothing.
    Touch(home + "/Backup/21Dec99002.eml");
    Touch(home + "/Undelivered/21Dec99003.eml");
    Touch(mailbox + "21Dec99004.eml");
    Touch(mailbox + "21Dec99005.eml.part");
    Touch(DueRecipientsFileName(mailbox + "21Dec99006.eml"));
    Touch(mailbox + "21Dec990007.eml");
    Touch(mailbox + "21Dec99008.eml.old");
    Touch(home + "/Backup/21Dec99009.eml.part");
    Touch(mailbox + "22Dec99010.eml");
    // Without the reset the next name would be 002 at the earliest, and the files just made would
    // not be looked at again from 000.
    ResetMessageNameCounters();
    EXPECT_EQ(NewMessageFileName(), mailbox + "21Dec99001.eml") << "handed out before, never stored";
    // 002 to 006 are each taken by one of the files above: Backup, Undelivered, Mailbox, a part
    // file and a destinations record. The file numbered 0007 does not count as 007, so 007 is
    // free.
    EXPECT_EQ(NewMessageFileName(), mailbox + "21Dec99007.eml");

    SetDay(1999, 12, 22);
    EXPECT_EQ(NewMessageFileName(), mailbox + "22Dec99000.eml");
    SetDay(2000, 1, 5);
    EXPECT_EQ(NewMessageFileName(), mailbox + "05Jan00000.eml");
    SetDay(1999, 12, 21);
    // 001 and 007 were handed out but never stored, so a new search of the folders would give 001
    // again. Getting 008 shows that a day's count survives naming messages for other days. 008 and
    // 009 are free because ".eml.old" and a part file in Backup take nothing.
    EXPECT_EQ(NewMessageFileName(), mailbox + "21Dec99008.eml");
    EXPECT_EQ(NewMessageFileName(), mailbox + "21Dec99009.eml");

    // Another month name makes another prefix, "21Dez99" in place of "21Dec99", and so a count
    // that starts again at 000.
    host::SetFixedLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(NewMessageFileName(), mailbox + "21Dez99000.eml") << "the locale's month name, no dot";
}

TEST_F(StoreTest, OnlyInBackupStillTaken)
{
    // A name in Backup has to stay reserved although the Mailbox is empty: MoveToBackup keeps the
    // name and refuses to replace a file, so a second message called 000 could not be moved there.
    Touch(home + "/Backup/21Dec99000.eml");
    EXPECT_EQ(NewMessageFileName(), home + "/Mailbox/21Dec99001.eml");
}

TEST_F(StoreTest, CounterGrowsPastThreeDigits)
{
    // Takes 000 to 999. Three digits are a minimum width, so the next number is written in full as
    // 1000 and does not wrap round to 000.
    for (int n = 0; n < 1000; ++n)
        Touch(home + "/Backup/21Dec99" + ZeroPad(n, 3) + ".eml");
    EXPECT_EQ(NewMessageFileName(), home + "/Mailbox/21Dec991000.eml");
}

TEST_F(StoreTest, TenThousandNamesLookAtEachNameOnce)
{
    constexpr int kCount = 10000;
    for (int n = 0; n < kCount; ++n) {
        const std::string path = NewMessageFileName();
        ASSERT_EQ(host::NameOf(path), "21Dec99" + ZeroPad(n, 3) + ".eml");
        // Each name is really taken before the next is asked for. A search starting at 000 every
        // time would then need 1 + 2 + ... + 10000 = 50,005,000 looks, against the 10,000 expected
        // below.
        Touch(path);
    }
    EXPECT_EQ(MessageNameProbes(), uint64_t(kCount)) << "no scan that grows with the stored files";
}

TEST_F(StoreTest, ZeroPad)
{
    // The width pads but never cuts: 1000 at width 3 stays "1000", and 5 at width 0 stays "5".
    struct Row {
        int64_t number;
        int width;
        const char* text;
    } rows[] = {{0, 3, "000"}, {7, 3, "007"}, {42, 2, "42"}, {999, 3, "999"}, {1000, 3, "1000"}, {5, 0, "5"}};
    for (const Row& row : rows)
        EXPECT_EQ(ZeroPad(row.number, row.width), row.text) << row.number << "/" << row.width;
}

TEST_F(StoreTest, MovesKeepTheNameAndNeverReplace)
{
    const std::string first = home + "/Mailbox/21Dec99000.eml";
    Touch(first, "message");
    EXPECT_EQ(FileSizeOf(first), 7);
    EXPECT_TRUE(MoveToBackup(first));
    EXPECT_EQ(ReadAll(home + "/Backup/21Dec99000.eml"), "message");
    EXPECT_FALSE(host::FileExists(first));
    // A missing file gives -1, which keeps it apart from an empty file of size 0.
    EXPECT_EQ(FileSizeOf(first), -1);

    // A file of the same name already in the target: the message stays put.
    Touch(first, "second");
    EXPECT_FALSE(MoveToBackup(first));
    EXPECT_EQ(ReadAll(first), "second");
    EXPECT_EQ(ReadAll(home + "/Backup/21Dec99000.eml"), "message");

    // The refused move left the message in the Mailbox, and the name is still free in Undelivered,
    // so this move succeeds with the same file.
    EXPECT_TRUE(MoveToUndelivered(first));
    EXPECT_EQ(ReadAll(home + "/Undelivered/21Dec99000.eml"), "second");
}

TEST_F(StoreTest, TempFilesAreCreatedInThePrivateFolder)
{
    const std::string first = NewTempFileName();
    ASSERT_EQ(first, home + "/Temp/temp000.eml");
    EXPECT_TRUE(host::FileExists(first)) << "reserved with O_EXCL";
    // Zeroed so that a failed stat leaves a mode of 0, which does not match 0700. The mask 0777
    // drops the file type bits and leaves the permissions.
    struct stat info {};
    ::stat((home + "/Temp").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ::stat(first.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Taken behind the counter's back: the counter stands at 1, finds temp001 in use and goes on
    // to 002.
    Touch(home + "/Temp/temp001.eml");
    EXPECT_EQ(NewTempFileName(), home + "/Temp/temp002.eml");

    // Both steps are needed to get 000 again. With the reset alone the existing file would still
    // hold the name, and with the deletion alone the count would go on after 002.
    host::DeleteFile(first);
    ResetTempFileCounter();
    EXPECT_EQ(NewTempFileName(), first);
}

// A table of file calls that counts the calls and fails the chosen one.
struct FaultPlan {
    std::string failStep;  // "write", "fsync", "rename", "close" or ""
    // Counts failing calls too, as it is raised before the chosen failure is looked at.
    int fsyncs = 0;
};

// The calls hold the plan by reference, so it must outlive the table, and a test can choose the
// failing step after the file is already open. The real table is copied into each call, so it may
// go out of scope here.
host::TIoTable Faulty(FaultPlan& plan)
{
    const host::TIoTable real = host::RealIo();
    host::TIoTable io = real;
    io.write = [&plan, real](int fd, const void* data, size_t size) -> ssize_t {
        if (plan.failStep == "write") {
            // Acts like a full disk: nothing reaches the file, and the caller finds the reason in
            // errno.
            errno = ENOSPC;
            return -1;
        }
        return real.write(fd, data, size);
    };
    io.fsync = [&plan, real](int fd) {
        ++plan.fsyncs;
        if (plan.failStep == "fsync") {
            errno = EIO;
            return -1;
        }
        return real.fsync(fd);
    };
    io.renameNoReplace = [&plan, real](const char* from, const char* to) {
        if (plan.failStep == "rename") {
            errno = EIO;
            return -1;
        }
        return real.renameNoReplace(from, to);
    };
    io.close = [&plan, real](int fd) {
        // The real close runs first even when a failure is to be reported, so the descriptor is
        // not left open by the test.
        const int closed = real.close(fd);
        if (plan.failStep == "close") {
            errno = EIO;
            return -1;
        }
        return closed;
    };
    return io;
}

// The message is written under the part name only; Close leaves it whole
// there for the download record to rename, without waiting for the disk (a
// batch is made durable at once).
TEST_F(StoreTest, PartFileCloseLeavesTheWholeMessageUnderThePartName)
{
    FaultPlan plan;
    const host::TIoTable io = Faulty(plan);
    const std::string path = NewMessageFileName();
    TPartFile part(io);
    ASSERT_TRUE(part.Open(path));
    EXPECT_TRUE(part.IsOpen());
    EXPECT_TRUE(host::FileExists(path + ".part"));
    EXPECT_FALSE(host::FileExists(path));
    EXPECT_EQ(NewMessageFileName(), home + "/Mailbox/21Dec99001.eml");

    std::string message;
    // Lines are 26 to 29 bytes long, 143,890 bytes in total.
    for (int i = 0; i < 5000; ++i)  // beyond the write buffer
        message += "Line " + std::to_string(i) + " of a long message\r\n";
    // Pieces of 100 bytes cut across line ends, so the text must be joined without regard to
    // lines. 143,890 bytes make 1,439 calls, the last with 90 bytes, as substr stops at the end.
    for (size_t at = 0; at < message.size(); at += 100)
        ASSERT_TRUE(part.Append(std::string_view(message).substr(at, 100)));
    ASSERT_TRUE(part.Close());
    EXPECT_FALSE(part.IsOpen());
    EXPECT_EQ(ReadAll(path + ".part"), message);
    EXPECT_FALSE(host::FileExists(path));
    EXPECT_EQ(plan.fsyncs, 0);
    struct stat info {};
    ::stat((path + ".part").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "mail is private";

    TPartFile again;
    // The trailing slash makes "21Dec99000.emlx" a folder in the path, and it does not exist, so
    // no part file can be created in it.
    EXPECT_FALSE(again.Open(path + "x/")) << "no folder there";
}

TEST_F(StoreTest, PartFileFailuresLeaveNothingBehind)
{
    for (const char* step : {"write", "close"}) {
        FaultPlan plan;
        const host::TIoTable io = Faulty(plan);
        const std::string path = NewMessageFileName();
        TPartFile part(io);
        ASSERT_TRUE(part.Open(path)) << step;
        // Set after Open, so that the part file exists and there is something to remove when the
        // step fails.
        plan.failStep = step;
        // The result is not checked: 20 bytes may just be buffered, in which case a failing write
        // first shows in Close.
        part.Append("Subject: x\r\n\r\nbody\r\n");
        EXPECT_FALSE(part.Close()) << step;
        EXPECT_NE(part.Error(), 0) << step;
        EXPECT_FALSE(host::FileExists(path)) << step;
        EXPECT_FALSE(host::FileExists(path + ".part")) << step;
    }

    const std::string aborted = NewMessageFileName();
    {
        TPartFile part;
        ASSERT_TRUE(part.Open(aborted));
        part.Append("half a message");
        // Abort removes the part file at once, while the object still lives. The next block leaves
        // the same job to the destructor.
        part.Abort();
        EXPECT_FALSE(host::FileExists(aborted + ".part"));
        EXPECT_FALSE(part.Close()) << "nothing left to close";
    }
    const std::string dropped = NewMessageFileName();
    {
        TPartFile part;
        ASSERT_TRUE(part.Open(dropped));
        part.Append("half a message");
    }
    EXPECT_FALSE(host::FileExists(dropped + ".part")) << "removed when the object goes";
    EXPECT_FALSE(host::FileExists(dropped));
}

TEST_F(StoreTest, StartUpSweepRemovesOnlyPartFiles)
{
    EXPECT_EQ(SweepPartFiles(), 0) << "no Mailbox folder yet";
    const std::string mailbox = home + "/Mailbox/";
    Touch(mailbox + "21Dec99000.eml", "whole");
    Touch(mailbox + "21Dec99001.eml.part", "half");
    Touch(mailbox + "21Dec99002.eml.part", "");
    // Here ".part" is the whole name, with no message name before it, so it is not taken for a
    // part file.
    Touch(mailbox + ".part", "odd name, kept");
    // A folder with a matching name is passed over, so the count below is 2: the half-written file
    // and the empty one.
    host::ForceFolders(mailbox + "folder.part");
    EXPECT_EQ(SweepPartFiles(), 2);
    EXPECT_EQ(ReadAll(mailbox + "21Dec99000.eml"), "whole");
    EXPECT_FALSE(host::FileExists(mailbox + "21Dec99001.eml.part"));
    EXPECT_FALSE(host::FileExists(mailbox + "21Dec99002.eml.part"));
    EXPECT_TRUE(host::FileExists(mailbox + ".part"));
    EXPECT_TRUE(host::FolderExists(mailbox + "folder.part"));
}

TEST_F(StoreTest, MailboxLogNamesStayInTheLogFolder)
{
    struct Row {
        const char* name;
        const char* file;
    } rows[] = {
        {"joe - mailhost", "joe - mailhost.log"},
        {"dom/user - mail.example.org", "dom%2Fuser - mail.example.org.log"},
        {"..", "%2E%2E.log"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MailboxLogPath(row.name), home + "/Log/" + row.file) << row.name;
    // The title shows the mailbox name in brackets as text inside the log. This name has nothing
    // to escape, so the file name above carries it unchanged as well.
    EXPECT_EQ(MailboxLogTitle("joe - mailhost"), "MAILBOX : [joe - mailhost]");
}

TEST_F(StoreTest, LogRecordIndentsUnderTheEvent)
{
    host::SetFixedLocale(QLocale(QLocale::German, QLocale::Germany));
    const std::string indent(20, ' ');  // "21.12.99 14:03:05 - "
    // The record begins with a line break and ends without one. In the second case below, the CR
    // LF inside the subject becomes one space and the escape character becomes "?", so the record
    // keeps its four lines of text.
    EXPECT_EQ(LogRecord("Message downloaded", "Hello", "Joe <joe@example.org>", 1234),
              "\r\n21.12.99 14:03:05 - Message downloaded\r\n" + indent + "Subject : Hello\r\n" + indent
                  + "Size : 1234 bytes\r\n" + indent + "From : Joe <joe@example.org>");
    // A decoded Subject or From cannot add lines of its own or control codes.
    EXPECT_EQ(LogRecord("Message downloaded", "Hi\r\n21.12.99 14:03:05 - Message redirected\x1b[2J", "Eve\n<e@x>", 1),
              "\r\n21.12.99 14:03:05 - Message downloaded\r\n" + indent
                  + "Subject : Hi 21.12.99 14:03:05 - Message redirected?[2J\r\n" + indent + "Size : 1 bytes\r\n"
                  + indent + "From : Eve <e@x>");
}

TEST_F(StoreTest, MailboxLogRecordsAreSeparatedByAnEmptyLine)
{
    host::SetFixedLocale(QLocale(QLocale::German, QLocale::Germany));
    mailboxes::TPOP3Box box;
    box.FUserID = "joe";
    box.FServer = "mailhost";
    box.FUseLog = true;
    // WriteLog ends the record with CR LF, and the next record begins with its own, which together
    // give the empty line between the two.
    delivery::WriteLog(box, LogRecord("Message downloaded", "A", "a@x", 1));
    ASSERT_TRUE(box.FLogStream);
    const int held = box.FLogStream->Handle();
    EXPECT_GE(held, 0) << "the log stays open for the mailbox's step";
    delivery::WriteLog(box, LogRecord("Message redirected", "A", "<a@x>", 2));
    // The same descriptor for the second record: the file was not closed and opened again in
    // between.
    EXPECT_EQ(box.FLogStream->Handle(), held);
    delivery::CloseLog(box);
    // The stream object stays after CloseLog and just its descriptor is gone, so it can still be
    // asked for its handle.
    EXPECT_EQ(box.FLogStream->Handle(), -1) << "let go at the step's end";
    EXPECT_TRUE(box.FUseLog);
    const std::string stamp = "21.12.99 14:03:05 - ", indent(stamp.size(), ' ');
    const std::string header = std::string(66, '=') + "\r\nFervane Log file.\r\n" + std::string(66, '=') + "\r\n";
    EXPECT_EQ(ReadAll(home + "/Log/joe - mailhost.log"),
              header + "MAILBOX : [joe - mailhost]\r\n"
                  + "\r\n" + stamp + "Message downloaded\r\n" + indent + "Subject : A\r\n" + indent
                  + "Size : 1 bytes\r\n" + indent + "From : a@x\r\n"
                  + "\r\n" + stamp + "Message redirected\r\n" + indent + "Subject : A\r\n" + indent
                  + "Size : 2 bytes\r\n" + indent + "From : <a@x>\r\n");

    // A log that cannot be opened: nothing written, and the mailbox stops logging.
    SetLogFailureReporter([](const std::string&) {});
    // A folder sits where the log file would be, so opening it for writing fails. The name is the
    // user ID and server joined by " - ", as for the first box.
    host::ForceFolders(home + "/Log/ann - blocked.log");
    mailboxes::TPOP3Box blocked;
    blocked.FUserID = "ann";
    blocked.FServer = "blocked";
    blocked.FUseLog = true;
    delivery::WriteLog(blocked, "record");
    EXPECT_FALSE(blocked.FLogStream);
    EXPECT_FALSE(blocked.FUseLog);
}

TEST_F(StoreTest, OpenLogFileWritesTheHeaderIntoAnEmptyFileOnly)
{
    const std::string header = std::string(66, '=') + "\r\nFervane Log file.\r\n" + std::string(66, '=') + "\r\n";
    const std::string path = LogFolder() + "joe - mailhost.log";
    struct Row {
        const char* before;  // nullptr: no file
        std::string after;
    } rows[] = {
        {nullptr, header + "MAILBOX : [joe]\r\n"},
        {"", header + "MAILBOX : [joe]\r\n"},
        {"earlier run\r\n", "earlier run\r\n"},
    };
    for (const Row& row : rows) {
        // The rows share one path, so what the row before left there must go first. Otherwise the
        // row without a file would find old text and get no header.
        host::DeleteFile(path);
        if (row.before)
            Touch(path, row.before);
        std::unique_ptr<host::TFStream> stream;
        OpenLogFile(stream, path, "MAILBOX : [joe]");
        ASSERT_TRUE(stream);
        // The stream exists but holds no open file after OpenLogFile. The write below still
        // reaches the file, and can be read back without closing anything.
        EXPECT_EQ(stream->Handle(), -1);
        EXPECT_EQ(ReadAll(path), row.after);

        host::TFStream* same = stream.get();
        // Neither the header nor the other title is written this time: the file read below holds
        // the earlier text plus the record, to which Write adds the line end.
        OpenLogFile(stream, path, "other title");
        EXPECT_EQ(stream.get(), same) << "an open stream is kept";
        stream->Write(std::string("record\r\n"));
        EXPECT_EQ(ReadAll(path), row.after + "record\r\n");
    }
}

TEST_F(StoreTest, OpenLogFileReportsAFailureAndLeavesTheStreamEmpty)
{
    std::vector<std::string> reports;
    SetLogFailureReporter([&](const std::string& text) { reports.push_back(text); });
    // A plain file stands in the folder's place, so the folder for x.log cannot be made and
    // opening must fail.
    Touch(home + "/blocker", "a file where the folder should be");
    std::unique_ptr<host::TFStream> stream;
    OpenLogFile(stream, home + "/blocker/x.log", "TITLE");
    EXPECT_FALSE(stream);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Unable to open LOG file!");

    // Without a reporter (the program always sets one: a message box, or the
    // printed log headless): standard error.
    SetLogFailureReporter({});
    testing::internal::CaptureStderr();
    OpenLogFile(stream, home + "/blocker/x.log", "TITLE");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(stream);
    EXPECT_EQ(printed, "Unable to open LOG file!\n");
}

}  // namespace
}  // namespace fervane::store
