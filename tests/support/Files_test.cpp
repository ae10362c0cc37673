/*
 * Checks the file helpers against a real temporary folder: creating, moving and deleting,
 * exclusive and atomic writing, private modes, and the stream that writes the logs. Helpers that
 * take a TIoTable get a copy of the real one with single calls replaced, which brings about a full
 * disk, a failed sync or a refused open at a chosen step. The tests then look at the disk itself,
 * through ReadAll and ModeOf, to see what was left behind. The fixture points the program home to
 * a folder below its root, so that there is also room outside the home.
 */
#include "support/host/FStream.h"
#include "support/host/Files.h"
#include "support/host/Paths.h"
#include "tests/fixtures/FileText.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fervane::host {
namespace {

using fixtures::ReadAll;

// Replaces whatever the file held. The stream is a temporary and closes at the end of the
// statement, so the text can be read back at once.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Gives the permission bits without the file type. It follows symlinks, and a missing file gives
// 0, because the structure starts out zeroed.
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A temporary program home. Faults go into a table of the test's own, handed
// to the helper under test; the process-wide one is never changed.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        InitProgramHome(root + "/home");
    }
    QTemporaryDir dir;
    std::string root;
};

TEST_F(FilesTest, FoldersAndFiles)
{
    const std::string deep = root + "/a/b/c/";
    EXPECT_FALSE(FolderExists(deep));
    EXPECT_TRUE(ForceFolders(deep));
    EXPECT_TRUE(FolderExists(deep));
    EXPECT_TRUE(ForceFolders(deep));  // again: nothing to do

    const std::string file = deep + "x.eml";
    // A missing file gives -1, which keeps it apart from an empty file with size 0.
    EXPECT_EQ(FileSize(file), -1);
    WriteText(file, "12345");
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(FileSize(file), 5);
    EXPECT_EQ(FileSize(deep), -1) << "a folder has no file size";
    EXPECT_FALSE(ForceFolders(file + "/sub")) << "a file stands in the way";

    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(DeleteFile(file)) << "a missing file counts as deleted";
}

TEST_F(FilesTest, MoveNeverReplaces)
{
    const std::string from = root + "/from.eml", to = root + "/to.eml";
    WriteText(from, "new");
    WriteText(to, "old");
    // Refusing must leave both files as they were; a plain rename would silently replace the
    // target.
    EXPECT_FALSE(MoveFile(from, to));
    EXPECT_EQ(ReadAll(to), "old");
    EXPECT_EQ(ReadAll(from), "new");

    DeleteFile(to);
    EXPECT_TRUE(MoveFile(from, to));
    EXPECT_EQ(ReadAll(to), "new");
    EXPECT_FALSE(FileExists(from));
    EXPECT_FALSE(MoveFile(root + "/missing", root + "/else"));
}

TEST_F(FilesTest, MoveToAnotherFileSystemCopiesThenRemoves)
{
    // A rename cannot cross file systems, so this case needs a second one. Comparing device
    // numbers shows whether /dev/shm really is another; if not, the test would only repeat the
    // plain move and is skipped.
    struct stat tmp {}, shm {};
    QTemporaryDir other(QStringLiteral("/dev/shm/fervane-XXXXXX"));
    if (!other.isValid() || ::stat(root.c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0
        || tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    const std::string from = root + "/message.eml", to = other.path().toStdString() + "/message.eml";
    WriteText(from, std::string(200000, 'x'));
    ::chmod(from.c_str(), 0600);
    ASSERT_TRUE(MoveFile(from, to));
    EXPECT_FALSE(FileExists(from));
    EXPECT_EQ(FileSize(to), 200000);
    // The target is a new file here, so the mode has to be carried over from the source.
    EXPECT_EQ(ModeOf(to), 0600u);

    WriteText(from, "second");
    // The target now exists, so the copying path needs its own check against replacing; the 200000
    // bytes of the first move must survive.
    EXPECT_FALSE(MoveFile(from, to)) << "never replaces, across file systems too";
    EXPECT_EQ(ReadAll(from), "second");
    EXPECT_EQ(FileSize(to), 200000);
}

TEST(FilesPaths, FolderAndName)
{
    // A bare name belongs to ".", which can be used as a folder, where an empty string could not.
    // A path that ends in a slash has an empty name, and a file directly below the root keeps "/"
    // as its folder.
    struct Row {
        const char* path;
        const char* folder;
        const char* name;
    } rows[] = {
        {"/a/b/c.eml", "/a/b", "c.eml"},
        {"c.eml", ".", "c.eml"},
        {"/c.eml", "/", "c.eml"},
        {"a/b/", "a/b", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FolderOf(row.path), row.folder) << row.path;
        EXPECT_EQ(NameOf(row.path), row.name) << row.path;
    }
}

TEST_F(FilesTest, CreateExclusiveRefusesAnExistingFile)
{
    const std::string path = root + "/once";
    const int fd = CreateExclusive(path, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(CreateExclusive(path, 0600), -1);
    // The error number must still be that of the failed open, so that a caller can tell an
    // existing file from other failures.
    EXPECT_EQ(errno, EEXIST);

    const std::string link = root + "/link";
    ASSERT_EQ(::symlink((root + "/target").c_str(), link.c_str()), 0);
    EXPECT_EQ(CreateExclusive(link, 0600), -1) << "a dangling symlink is not followed";
    EXPECT_FALSE(FileExists(root + "/target"));
}

TEST_F(FilesTest, AtomicWriteKeepsTheOldContentWhenAStepFails)
{
    const std::string path = root + "/fervane.ini";
    ASSERT_TRUE(WriteFileAtomically(path, "old"));
    EXPECT_EQ(ModeOf(path), 0600u);

    // Each case breaks one step of the write: filling the temporary file, syncing it, or renaming
    // it over the target.
    struct Case {
        const char* step;
        void (*inject)(TIoTable&);
    } cases[] = {
        {"write", [](TIoTable& io) { io.write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; }; }},
        {"fsync", [](TIoTable& io) { io.fsync = [](int) { errno = EIO; return -1; }; }},
        {"rename", [](TIoTable& io) { io.rename = [](const char*, const char*) { errno = EIO; return -1; }; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that only one fault is active at a time.
        TIoTable io = RealIo();
        c.inject(io);
        EXPECT_FALSE(WriteFileAtomically(path, "new content", 0600, io)) << c.step;
        EXPECT_EQ(ReadAll(path), "old") << c.step;
        // The temporary file is the target's name with ".tmp" added, and a failed write must clear
        // it away.
        EXPECT_FALSE(FileExists(path + ".tmp")) << c.step;
    }

    // A short write is continued, and the folder is synced after the rename.
    int folderSyncs = 0;
    TIoTable io = RealIo();
    // Takes at most 3 bytes a call, so the 11 bytes of "new content" need four writes: 3, 3, 3 and
    // 2. A helper that ignored the returned count would lose the rest.
    io.write = [](int fd, const void* data, size_t size) { return ::write(fd, data, size > 3 ? 3 : size); };
    io.fsync = [&](int fd) {
        struct stat info {};
        ::fstat(fd, &info);
        // Files are synced through the same call, so the type of the descriptor tells which syncs
        // are for the folder.
        folderSyncs += S_ISDIR(info.st_mode) ? 1 : 0;
        return ::fsync(fd);
    };
    EXPECT_TRUE(WriteFileAtomically(path, "new content", 0600, io));
    EXPECT_EQ(ReadAll(path), "new content");
    EXPECT_EQ(folderSyncs, 1);
}

TEST_F(FilesTest, PrivateFolderIsOnlyOurs)
{
    const std::string folder = PrivateFolder();
    ASSERT_EQ(folder, ProgramHome() + "/Temp/");
    EXPECT_EQ(ModeOf(folder), 0700u);

    ::chmod(folder.c_str(), 0755);
    // An existing folder is accepted again, but its mode is set back before the path is returned.
    EXPECT_EQ(PrivateFolder(), folder);
    EXPECT_EQ(ModeOf(folder), 0700u) << "a widened mode is put right";

    ::rmdir(folder.c_str());
    // The link leads to a folder that exists and is the user's own, so a check that followed links
    // would accept it. An empty result is the refusal.
    ASSERT_EQ(::symlink(root.c_str(), (ProgramHome() + "/Temp").c_str()), 0);
    EXPECT_EQ(PrivateFolder(), "") << "a symlink in its place is refused";
}

// The home, its folders and its logs are the user's alone: made so when
// new, and an older home made so once.
TEST_F(FilesTest, ProgramHomeIsPrivate)
{
    // The modes come from the program, not the umask.
    struct Umask {
        // A strict umask could hide a mistake: under 077 a folder asked for with 0777 would come
        // out as 0700. The destructor restores the old value even when an ASSERT leaves the test
        // early.
        mode_t old = ::umask(0);
        ~Umask() { ::umask(old); }
    } const umask;
    ASSERT_TRUE(ForceFolders(ProgramHome() + "/Log"));
    EXPECT_EQ(ModeOf(ProgramHome()), 0700u);
    EXPECT_EQ(ModeOf(ProgramHome() + "/Log"), 0700u);
    EXPECT_EQ(TFStream(ProgramHome() + "/Log/error.log").Write("x\r\n"), 3);
    EXPECT_EQ(ModeOf(ProgramHome() + "/Log/error.log"), 0600u);
    // An empty result means that nothing had to be changed.
    EXPECT_EQ(MakeProgramHomePrivate(), "") << "a new home is private already";

    // A home of an older version, with links out of it that must stay as they are.
    const std::string outside = root + "/outside";
    ASSERT_TRUE(ForceFolders(outside));
    WriteText(outside + "/shared.log", "s");
    // Group and others lose their rights and the owner's stay: 0750 becomes 0700 and 0644 becomes
    // 0600. The last two rows are reached only through links and must keep their modes.
    const struct {
        std::string path;
        mode_t before;
        mode_t after;
    } rows[] = {
        {ProgramHome(), 0755, 0700},
        {ProgramHome() + "/Log", 0755, 0700},
        {ProgramHome() + "/Log/error.log", 0644, 0600},
        {ProgramHome() + "/Mailbox", 0750, 0700},
        {ProgramHome() + "/Warnings", 0700, 0700},
        {outside, 0755, 0755},
        {outside + "/shared.log", 0644, 0644},
    };
    ::mkdir((ProgramHome() + "/Mailbox").c_str(), 0700);
    ::mkdir((ProgramHome() + "/Warnings").c_str(), 0700);
    // One link stands for a folder in the home and one for a log file in Log, since both kinds
    // could lead a change of mode outside.
    ASSERT_EQ(::symlink(outside.c_str(), (ProgramHome() + "/Linked").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/shared.log").c_str(), (ProgramHome() + "/Log/linked.log").c_str()), 0);
    // Modes are set only after all the files, folders and links exist, so the way they were
    // created has no influence.
    for (const auto& row : rows)
        ASSERT_EQ(::chmod(row.path.c_str(), row.before), 0) << row.path;
    EXPECT_EQ(MakeProgramHomePrivate(),
              "Program home made private: " + ProgramHome() + " (folders 0700, log files 0600)");
    for (const auto& row : rows)
        EXPECT_EQ(ModeOf(row.path), row.after) << row.path;
    // The first call left nothing to change, so the second has nothing to report.
    EXPECT_EQ(MakeProgramHomePrivate(), "") << "said once";
}

// The log file stream: opened per write, always at the end of the file.
TEST_F(FilesTest, FileStreamAppendsAtTheEndOfEachMoment)
{
    const std::string path = root + "/test.log";
    TFStream stream(path);
    EXPECT_FALSE(FileExists(path)) << "creating the stream does not touch the file";

    EXPECT_EQ(stream.Write("one\r\n"), 5);
    EXPECT_EQ(stream.Handle(), -1) << "closed after the write";

    // Another program extends the log between two records.
    { std::ofstream(path, std::ios::binary | std::ios::app) << "other\r\n"; }
    // A position remembered from the first write would be 5 and would overwrite the other
    // program's record.
    EXPECT_EQ(stream.Write("two\r\n"), 5);
    EXPECT_EQ(ReadAll(path), "one\r\nother\r\ntwo\r\n");

    // Someone shortens it: the next record still goes to the end, with no gap.
    WriteText(path, "x\r\n");
    // The file had 17 bytes and now has 3. Writing at the old end would leave a gap of 14 zero
    // bytes.
    stream.Write("three\r\n");
    EXPECT_EQ(ReadAll(path), "x\r\nthree\r\n");

    // Deleted between records: the next one creates it again.
    ::unlink(path.c_str());
    stream.Write("four\r\n");
    EXPECT_EQ(ReadAll(path), "four\r\n");

    // Asking for the size opens the file and leaves it open, which the next check relies on.
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_GE(stream.Handle(), 0) << "a seek keeps the file open until the next transfer";
    char buffer[8] = {};
    EXPECT_EQ(stream.Seek(0, THStream::FromBeginning), 0);
    EXPECT_EQ(stream.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "four");
    // The read was the transfer that ends the open spell.
    EXPECT_EQ(stream.Handle(), -1);
}

// Kept open for a run of records: one open for all of them, each record
// still at the end of the file as another writer left it; Close lets go and
// the next record opens the file again, made anew when it was deleted.
TEST_F(FilesTest, FileStreamKeptOpenWritesEachRecordAtTheEnd)
{
    static int opens = 0;
    // A static variable keeps its value when the test is repeated in one process, so the count
    // starts over here.
    opens = 0;
    TIoTable io = RealIo();
    io.open = [](const char* file, int flags, mode_t mode) {
        ++opens;
        return ::open(file, flags, mode);
    };
    const std::string path = root + "/kept.log";
    TFStream stream(path, io);
    stream.KeepOpen(true);
    EXPECT_EQ(stream.Write("one\r\n"), 5);
    // Taken after the first record, because creating the file may need a different number of
    // opens; only growth from here on matters.
    const int afterFirst = opens;
    EXPECT_GE(stream.Handle(), 0) << "held after the write";
    { std::ofstream(path, std::ios::binary | std::ios::app) << "other\r\n"; }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stream.Write("two\r\n"), 5);
    EXPECT_EQ(opens, afterFirst) << "no open per record";
    EXPECT_EQ(ReadAll(path), "one\r\nother\r\ntwo\r\ntwo\r\ntwo\r\n");
    char buffer[8] = {};
    // Zero bytes, not an error: the handle stands behind the last record.
    EXPECT_EQ(stream.Read(buffer, 4), 0) << "read on from where the last write ended: the end";

    // Must come before the file is deleted. A handle still open would go on writing to the deleted
    // file, and no new one would appear under the path.
    stream.Close();
    EXPECT_EQ(stream.Handle(), -1);
    ::unlink(path.c_str());
    EXPECT_EQ(stream.Write("three\r\n"), 7);
    EXPECT_EQ(ReadAll(path), "three\r\n");
}

TEST_F(FilesTest, FileStreamFailures)
{
    // Without its folder the file can be neither measured nor created: the size is -1, the write
    // reports 0 bytes and the reason speaks of creating.
    TFStream missingFolder(root + "/no/such/folder/x.log");
    EXPECT_EQ(missingFolder.Size(), -1);
    EXPECT_EQ(missingFolder.Write("x"), 0);
    EXPECT_EQ(missingFolder.LastError(), "Unable to create file.");

    // The file exists but cannot be opened for writing (held by the system,
    // no permission): nothing is written and the reason is kept.
    const std::string path = root + "/locked.log";
    WriteText(path, "kept");
    TIoTable io = RealIo();
    io.open = [](const char* file, int flags, mode_t mode) {
        // Only opening for reading and writing is refused; other opens reach the real call.
        // Failing it here also works for root, whom file permissions would not stop.
        if ((flags & O_ACCMODE) == O_RDWR) {
            errno = EACCES;
            return -1;
        }
        return ::open(file, flags, mode);
    };
    TFStream locked(path, io);
    EXPECT_EQ(locked.Write("x"), 0);
    // The file exists, so the reason speaks of opening, unlike in the missing folder above.
    EXPECT_EQ(locked.LastError(), "Unable to open file.");
    EXPECT_EQ(ReadAll(path), "kept");
}

}  // namespace
}  // namespace fervane::host
