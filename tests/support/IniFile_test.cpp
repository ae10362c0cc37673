/*
 * Exercises the INI file class on real files in a temporary directory. Many tests put raw bytes on
 * disk, go through an IniFile object and compare both what it reads back and the exact bytes left
 * behind, so line order, comments and untouched lines count as much as values. Later tests cover
 * phases, during which an object keeps to one view of the file, and use the fault hook or a
 * replaced table of system calls to stop or count the steps of a write. The last test forks a
 * writer, kills it and checks that one whole generation of values remains.
 */
#include "support/host/IniFile.h"
#include "tests/fixtures/Unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <thread>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fervane::host {
namespace {

// The test framework builds a new fixture for each test, so a test starts with an empty directory
// of its own, which goes away with the fixture.
class IniFileTest : public ::testing::Test {
protected:
    // Nothing exists at this path until Put or a write through IniFile creates it.
    std::string Path() const { return dir_.path().toStdString() + "/fervane.ini"; }
    // Truncates and rewrites the file in place, as another program's editor might, without a
    // temporary file or rename. Binary mode gets CR LF and a byte order mark to disk as given, and
    // the unnamed stream closes at the end of the statement, so the text is there when Put
    // returns.
    void Put(const std::string& text) const
    {
        std::ofstream(Path(), std::ios::binary) << text;
    }
    // Goes to the disk and not through IniFile, so a test sees the stored bytes and not a document
    // held in memory.
    std::string Contents() const
    {
        std::ifstream in(Path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    QTemporaryDir dir_;
};

TEST_F(IniFileTest, ValueFormsReadAsStored)
{
    Put("[Main Options]\n"
        "hex=0x1A\nHEXUP=0X1a\nshort=0x\ndollar=$1A\nneg=-12\nspaced =  42  \n"
        "word=yes\none=1\nzero=0\nseven=7\nbig=4294967296\nempty=\n"
        "; comment=5\n");
    IniFile ini(Path());
    // The fallbacks tell a refused value from a misread one: big is 2 to the power of 32 and would
    // wrap to 0, not 3, and comment would give 5, not 8, if the commented line counted as a key.
    struct Row { const char* key; int fallback; int expected; } ints[] = {
        {"hex", 0, 26}, {"hexup", 0, 26}, {"short", 9, 9}, {"dollar", 0, 26}, {"neg", 0, -12},
        {"spaced", 0, 42}, {"word", 5, 5}, {"big", 3, 3}, {"empty", 4, 4}, {"missing", 110, 110},
        {"comment", 8, 8},
    };
    for (const Row& row : ints)
        EXPECT_EQ(ini.ReadInteger("main options", row.key, row.fallback), row.expected) << row.key;
    // A nonzero number, negative ones included, is true. The text value "yes" is tried with both
    // fallbacks, since one alone could not tell a parsed result from the fallback.
    struct BoolRow { const char* key; bool fallback; bool expected; } bools[] = {
        {"one", false, true}, {"zero", true, false}, {"seven", false, true}, {"neg", false, true},
        {"word", false, false}, {"word", true, true}, {"missing", true, true}, {"missing", false, false},
    };
    for (const BoolRow& row : bools)
        EXPECT_EQ(ini.ReadBool("Main Options", row.key, row.fallback), row.expected) << row.key;
    EXPECT_EQ(ini.ReadString("Main Options", "spaced", "x"), "42");
    // The key is there, so its empty text is the answer; the integer read of the same key above
    // gives its fallback, 4.
    EXPECT_EQ(ini.ReadString("Main Options", "empty", "x"), "");
    EXPECT_EQ(ini.ReadString("Main Options", "missing", "x"), "x");
    EXPECT_EQ(ini.ReadString("No Such Section", "hex", "d"), "d");
}

TEST_F(IniFileTest, StringReadsAreCutAt1023Characters)
{
    std::string longValue(1500, 'a');
    std::string utf8 = std::string(1022, 'b') + "\xC3\xA9tail";  // a two-byte character across the cut
    Put("[s]\nlong=" + longValue + "\nexact=" + std::string(1023, 'c') + "\nutf8=" + utf8 + "\n");
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadString("s", "long", ""), std::string(1023, 'a'));
    EXPECT_EQ(ini.ReadString("s", "exact", ""), std::string(1023, 'c'));
    // The two-byte character fills bytes 1023 and 1024. Cutting after 1023 would leave half of it,
    // so the whole character goes and 1022 bytes remain.
    EXPECT_EQ(ini.ReadString("s", "utf8", ""), std::string(1022, 'b'));
}

TEST_F(IniFileTest, EveryWriteIsSeenByTheNextReadAndKeepsOtherLines)
{
    Put("; my notes\n[B]\nkey=old\n\n[A]\nx=1\n");
    IniFile ini(Path());
    IniFile other(Path());  // a second object sees the writes at once
    // Section and key are found whatever their letter case, and the line keeps the spelling it had
    // in the file, as the contents below show.
    ASSERT_TRUE(ini.WriteString("b", "KEY", "new"));
    ASSERT_TRUE(ini.WriteString("B", "added", "v"));
    ASSERT_TRUE(ini.WriteBool("C", "flag", true));
    ASSERT_TRUE(ini.WriteInteger("A", "x", -5));
    EXPECT_EQ(other.ReadString("B", "key", ""), "new");
    EXPECT_EQ(other.ReadInteger("a", "X", 0), -5);
    // The added key goes behind the last key of its section and in front of the blank line, while
    // a section not yet there is appended at the end.
    EXPECT_EQ(Contents(), "; my notes\n[B]\nkey=new\nadded=v\n\n[A]\nx=-5\n[C]\nflag=1\n");
    ASSERT_TRUE(ini.DeleteKey("B", "key"));
    ASSERT_TRUE(ini.EraseSection("a"));
    // Erasing a section takes its header and keys; the blank line above it belongs to the section
    // before and stays.
    EXPECT_EQ(Contents(), "; my notes\n[B]\nadded=v\n\n[C]\nflag=1\n");
    EXPECT_FALSE(ini.ValueExists("B", "key"));
    EXPECT_FALSE(ini.SectionExists("A"));
}

TEST_F(IniFileTest, ReadsSeeChangesAfterEarlierReads)
{
    Put("[A]\nx=1\n");
    IniFile ini(Path());
    IniFile other(Path());
    // This first read gives the object a document to hold on to; without it the reads below would
    // not show that a held one is renewed.
    EXPECT_EQ(other.ReadInteger("A", "x", 0), 1);  // read once, then the file changes
    ASSERT_TRUE(ini.WriteInteger("A", "x", 2));
    EXPECT_EQ(other.ReadInteger("A", "x", 0), 2);
    // Another program rewrites the file in place with text of the same size.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Put keeps the inode and the size is the same, so short of reading the text only the
    // timestamps tell that the file changed; the pause lets them move on.
    Put("[A]\nx=3\n");
    EXPECT_EQ(other.ReadInteger("A", "x", 0), 3);
    ASSERT_EQ(std::remove(Path().c_str()), 0);
    // A file that has gone away reads as an empty one, and no value of the earlier document
    // lingers.
    EXPECT_EQ(other.ReadInteger("A", "x", 0), 0);
}

TEST_F(IniFileTest, SectionsInFileOrderWithoutLimit)
{
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 2000; ++i) {  // far beyond 8192 bytes of names
        // The numbers run down from 1999 to 0, so a list sorted by name would not match the file
        // order expected here.
        std::string name = "user" + std::to_string(1999 - i) + "@example.org - pop.example.org";
        text += "[" + name + "]\nPOP3 Port=110\n";
        expected.push_back(name);
    }
    // This differs from the last section of the loop, user0, by letter case alone, so names must
    // be compared without regard to case to pass.
    text += "[USER0@example.org - pop.example.org]\n";  // a second copy counts once
    Put(text);
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadSections(), expected);
}

TEST_F(IniFileTest, ByteOrderMarkAndLineEndsOfOtherEditors)
{
    Put("\xEF\xBB\xBF[Main Options]\r\nSMTP Port=26\r\n");
    IniFile ini(Path());
    // The three bytes of the mark stand right in front of the bracket; were they taken as part of
    // the line, the header would be missed and 25 returned.
    EXPECT_EQ(ini.ReadInteger("Main Options", "SMTP Port", 25), 26);
    ASSERT_TRUE(ini.WriteString("Main Options", "SMTP Server", "smtp"));
    // A rewrite keeps the byte order mark but turns the CR LF line ends into plain LF, on
    // untouched lines too.
    EXPECT_EQ(Contents(), "\xEF\xBB\xBF[Main Options]\nSMTP Port=26\nSMTP Server=smtp\n");
}

TEST_F(IniFileTest, SectionKeysAndValuesInFileOrder)
{
    Put("[S]\nb=2\nA=1\nnoequals\nb=3\n[T]\nz=9\n");
    IniFile ini(Path());
    // The line without an equals sign is no key, the second b adds nothing, and the next header
    // ends the section.
    EXPECT_EQ(ini.ReadSection("s"), (std::vector<std::string>{"b", "A"}));
    auto values = ini.ReadSectionValues("S");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"b", "2"}));
    EXPECT_EQ(ini.ReadString("S", "b", ""), "2");  // the first of two equal keys counts
}

TEST_F(IniFileTest, NumberedLists)
{
    struct Row {
        const char* name;
        const char* file;
        std::vector<std::string> expected;
    } rows[] = {
        // Every numbered key counts, in the order of its number: a gap or an
        // empty entry hides nothing behind it.
        {"gap", "[M]\nTo Address 0=a\nTo Address 2=c\n", {"a", "c"}},
        {"empty entry", "[M]\nTo Address 0=a\nTo Address 1=\nTo Address 2=c\n", {"a", "c"}},
        {"blank entry", "[M]\nTo Address 0=a\nTo Address 1=   \nTo Address 2=c\n", {"a", "c"}},
        {"any order, any case, far numbers", "[M]\nto address 70000=c\nTO ADDRESS 0=a\nTo Address 9=b\n",
         {"a", "b", "c"}},
        {"the first of two equal numbers", "[M]\nTo Address 1=b\nTo Address 1=x\nTo Address 0=a\n", {"a", "b"}},
        {"leading zeros are other keys", "[M]\nTo Address 0=a\nTo Address 01=b\n", {"a"}},
        {"missing first", "[M]\nTo Address 1=b\n", {"b"}},
        {"other names", "[M]\nTo Address=x\nTo Addressee 1=y\nTo Address 1b=z\n", {}},
    };
    for (const Row& row : rows) {
        Put(row.file);
        // A new object for each row has no document from the row before, so the quick rewrites
        // need no pause between them.
        EXPECT_EQ(IniFile(Path()).ReadNumberedList("M", "To Address"), row.expected) << row.name;
    }
}

TEST_F(IniFileTest, NumberedListWrittenAnewAfterShorteningAndGaps)
{
    Put("[M]\nUser ID=u\nTo Address 0=a\nTo Address 1=b\nTo Address 2=c\nMessage 0=/m/1\nMessage 3=/m/4\n");
    IniFile ini(Path());
    // The keys numbered 1 and 2 have to go as well: since gaps are skipped when reading, b and c
    // would otherwise come back behind x.
    ASSERT_TRUE(ini.WriteNumberedList("M", "To Address", {"x"}));
    EXPECT_EQ(ini.ReadNumberedList("M", "To Address"), std::vector<std::string>{"x"});
    ASSERT_TRUE(ini.WriteNumberedList("M", "Message", {"/m/2", "/m/3"}));
    EXPECT_EQ(ini.ReadNumberedList("M", "Message"), (std::vector<std::string>{"/m/2", "/m/3"}));
    EXPECT_EQ(Contents(), "[M]\nUser ID=u\nTo Address 0=x\nMessage 0=/m/2\nMessage 1=/m/3\n");
    // An empty list leaves no key at all, not an entry with an empty value.
    ASSERT_TRUE(ini.WriteNumberedList("M", "Message", {}));
    EXPECT_FALSE(ini.ValueExists("M", "Message 0"));

    // A list with gaps, read and written back, keeps every entry, numbered
    // without gaps where the list stood.
    Put("[M]\nMessage 2=/m/3\nUser ID=u\nMessage 0=/m/1\nMessage 7=/m/8\nUse LOG file=1\n");
    const std::vector<std::string> gapped = ini.ReadNumberedList("M", "Message");
    // The order comes from the numbers 0, 2 and 7, not from the lines, where 2 stands first.
    EXPECT_EQ(gapped, (std::vector<std::string>{"/m/1", "/m/3", "/m/8"}));
    ASSERT_TRUE(ini.WriteNumberedList("M", "Message", gapped));
    // The whole list lands where its first line stood, above User ID, although the entry with
    // number 0 was below that line.
    EXPECT_EQ(Contents(), "[M]\nMessage 0=/m/1\nMessage 1=/m/3\nMessage 2=/m/8\nUser ID=u\nUse LOG file=1\n");
}

TEST_F(IniFileTest, LargeListInOnePass)
{
    std::vector<std::string> messages;
    for (int i = 0; i < 10000; ++i)
        messages.push_back("/home/u/Mailbox/20260101" + std::to_string(i) + ".eml");
    IniFile ini(Path());
    ASSERT_TRUE(ini.WriteNumberedList("box", "Message", messages));
    EXPECT_EQ(ini.ReadNumberedList("box", "Message"), messages);
    // Dropping entries from the front renumbers all that remain: what was Message 5000 becomes
    // Message 0, and the keys from 5000 to 9999 must disappear.
    messages.erase(messages.begin(), messages.begin() + 5000);
    ASSERT_TRUE(ini.WriteNumberedList("box", "Message", messages));
    EXPECT_EQ(ini.ReadNumberedList("box", "Message"), messages);
    EXPECT_FALSE(ini.ValueExists("box", "Message 5000"));
}

TEST_F(IniFileTest, RefusesWritesThatWouldChangeTheFileStructure)
{
    IniFile ini(Path());
    ASSERT_TRUE(ini.WriteString("S", "k", "v"));
    // Stored as it is, the value would end at the line break and the rest would be read as a
    // section of its own.
    EXPECT_FALSE(ini.WriteString("S", "k", "v\n[Evil]\nx=1"));
    EXPECT_FALSE(ini.WriteString("S\n", "k", "v"));
    // The line k=x=v could be read back as key k with the value x=v, so a key must not contain an
    // equals sign.
    EXPECT_FALSE(ini.WriteString("S", "k=x", "v"));
    EXPECT_FALSE(ini.WriteString("", "k", "v"));
    EXPECT_NE(ini.LastError().find(Path()), std::string::npos);
    // A refused write leaves no trace: neither a section nor a changed value is read afterwards.
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"S"});
    EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
}

TEST_F(IniFileTest, CreatedPrivateAndReplacedAtomically)
{
    // The two folders do not exist yet, so the first write has to create them along with the file.
    IniFile ini(dir_.path().toStdString() + "/new/folder/fervane.ini");
    ASSERT_TRUE(ini.WriteString("S", "User Password", "secret"));
    struct stat st;
    ASSERT_EQ(::stat(ini.FileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An unreadable file is never overwritten with a document lacking its contents.
    Put("[Keep]\nk=v\n");
    // File permissions do not stop root, which is why the attempt below goes through
    // AsUnprivileged.
    ASSERT_EQ(::chmod(Path().c_str(), 0000), 0);
    EXPECT_EQ(fervane::test::AsUnprivileged({dir_.path().toStdString(), Path()},
                                   [&]() -> std::string {
                                       // If the file could still be read here, the refusal below
                                       // would prove nothing, so that case is reported as a
                                       // failure of its own.
                                       if (::access(Path().c_str(), R_OK) == 0)
                                           return "the file is readable after all";
                                       IniFile locked(Path());
                                       if (locked.WriteString("S", "k", "v"))
                                           return "an unreadable file was written";
                                       if (locked.LastError().find(Path()) == std::string::npos)
                                           return "the error does not name the file: " + locked.LastError();
                                       return "";
                                   }),
              "");
    ::chmod(Path().c_str(), 0600);
    EXPECT_EQ(Contents(), "[Keep]\nk=v\n");
}

TEST_F(IniFileTest, SymbolicLinkIsFollowed)
{
    std::string real = dir_.path().toStdString() + "/real.ini";
    std::ofstream(real) << "[S]\nk=1\n";
    ASSERT_EQ(::symlink(real.c_str(), Path().c_str()), 0);
    IniFile ini(Path());
    ASSERT_TRUE(ini.WriteString("S", "k", "2"));
    struct stat st;
    ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
    // Renaming the new file onto the link's own path would put a regular file in place of the link
    // and leave real.ini with the old value. lstat looks at the link itself, where stat would
    // follow it.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(IniFile(real).ReadString("S", "k", ""), "2");
}

// Within a phase the file is looked at once: reads use the document as the
// phase found it, with this object's own writes; another program's edit is
// seen when the next phase begins, and a write within the phase never
// writes over it.
TEST_F(IniFileTest, PhaseReadsTheFileOnceAndKeepsOtherProgramsEdits)
{
    Put("[A]\nx=1\n");
    IniFile ini(Path());
    ini.BeginPhase();
    EXPECT_EQ(ini.ReadInteger("A", "x", 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Put("[A]\nx=2\ny=7\n");  // another program, during the phase
    // The disk already says 2, but the phase keeps to the view it started with.
    EXPECT_EQ(ini.ReadInteger("A", "x", 0), 1);
    ASSERT_TRUE(ini.WriteString("B", "k", "v"));  // looks at the file first
    // The edit is applied to the file as it now is, not to the phase's older view, so x=2 and y=7
    // are still there beside the new section.
    EXPECT_EQ(Contents(), "[A]\nx=2\ny=7\n[B]\nk=v\n");
    // The write also renewed the view of the phase, which is why y is known now although the phase
    // began without it.
    EXPECT_EQ(ini.ReadInteger("A", "y", 0), 7);
    ini.EndPhase();

    ini.BeginPhase();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Put("[A]\nx=3\n");
    // Nothing was read between BeginPhase and the other program's edit, and 2 still comes back:
    // the view is fixed when the phase begins, not at its first read.
    EXPECT_EQ(ini.ReadInteger("A", "x", 0), 2);
    ini.EndPhase();
    EXPECT_EQ(ini.ReadInteger("A", "x", 0), 3);  // outside a phase: at once
    {
        TIniPhase phase(&ini);
        // Section B went with the last Put, which wrote section A alone; the phase of this block
        // starts from that state.
        EXPECT_FALSE(ini.SectionExists("B"));
    }
}

// An edit that leaves the text as it is writes nothing: no temporary file,
// no sync, no rename, the file's inode unchanged.
TEST_F(IniFileTest, EditThatChangesNothingWritesNothing)
{
    // The blanks around the equals sign are deliberate: a rewrite that tidied lines nobody edited
    // would change this text and be noticed.
    const std::string text = "[S]\nk=v\nspaced = kept\nMessage 0=a\nMessage 1=b\n[T]\nz=1\n";
    struct Row {
        const char* what;
        std::function<void(IniDocument&)> edit;
    } rows[] = {
        {"same value", [](IniDocument& doc) { doc.Set("s", "K", "v"); }},
        {"list as it stands", [](IniDocument& doc) { doc.SetNumberedList("S", "Message", {"a", "b"}); }},
        {"no such key", [](IniDocument& doc) { doc.EraseKey("S", "missing"); }},
        {"no such section", [](IniDocument& doc) { doc.EraseSection("none"); }},
        {"empty list of no section", [](IniDocument& doc) { doc.SetNumberedList("none", "Message", {}); }},
    };
    for (const Row& row : rows) {
        Put(text);
        struct stat before {};
        ASSERT_EQ(::stat(Path().c_str(), &before), 0);
        int calls = 0;
        TIoTable io = RealIo();
        // The three wrappers count a call and then pass it on to the real one, so a write would
        // still work and show up in the counter instead of as an error.
        io.open = [&calls](const char* path, int flags, mode_t mode) { return ++calls, ::open(path, flags, mode); };
        io.fsync = [&calls](int fd) { return ++calls, ::fsync(fd); };
        io.rename = [&calls](const char* from, const char* to) { return ++calls, ::rename(from, to); };
        IniFile ini(Path(), io);
        ASSERT_TRUE(ini.Update([&](IniDocument& doc) {
            row.edit(doc);
            return true;
        })) << row.what;
        struct stat after {};
        ASSERT_EQ(::stat(Path().c_str(), &after), 0);
        EXPECT_EQ(calls, 0) << row.what;
        // A rename would put a new file in place, with another inode number, even where the text
        // came out the same.
        EXPECT_EQ(after.st_ino, before.st_ino) << row.what;
        EXPECT_EQ(Contents(), text) << row.what;
    }
    // A changed spelling of the same value is a change.
    Put(text);
    IniFile ini(Path());
    // The value is equal but the line is not: it is written anew without the blanks, so the text
    // differs and the file is replaced.
    ASSERT_TRUE(ini.WriteString("S", "spaced", "kept"));
    EXPECT_EQ(Contents(), "[S]\nk=v\nspaced=kept\nMessage 0=a\nMessage 1=b\n[T]\nz=1\n");
}

// A write that fails, and an edit refused halfway, leave the held document
// as the file is: nothing of them is read back, and the failure names the file.
TEST_F(IniFileTest, FailedOrRefusedWriteKeepsTheDocumentAsTheFileIs)
{
    // Both ways are needed because reads within a phase come from the held document, where a
    // failed edit could linger unnoticed by a check of the file.
    for (bool phase : {false, true}) {
        Put("[S]\nk=old\n");
        IniFile ini(Path());
        if (phase)
            ini.BeginPhase();
        // A hook that returns false ends the write at that stage, and WriteString reports it as a
        // failure.
        ini.SetFaultHook([](IniFile::WriteStage stage) { return stage != IniFile::WriteStage::TempWritten; });
        EXPECT_FALSE(ini.WriteString("S", "k", "new"));
        EXPECT_NE(ini.LastError().find(Path()), std::string::npos);
        EXPECT_EQ(ini.ReadString("S", "k", ""), "old") << phase;
        // Without the hook, the refusal that follows can come from the bad value alone.
        ini.SetFaultHook({});
        // The first Set is valid and the second holds a line break. The function still returns
        // true, so the refusal comes from the document, and the valid half must be dropped too.
        EXPECT_FALSE(ini.Update([](IniDocument& doc) {
            doc.Set("S", "k", "half");
            doc.Set("S", "bad", "line\nbreak");
            return true;
        }));
        EXPECT_EQ(ini.ReadString("S", "k", ""), "old") << phase;
        EXPECT_TRUE(ini.WriteString("S", "k", "new"));  // the next write starts from the file
        EXPECT_EQ(Contents(), "[S]\nk=new\n");
        if (phase)
            ini.EndPhase();
    }
}

// Edits left for the end of a phase are read back at once and written in one
// rewrite when it ends, or along with the next write that cannot wait; an
// edit by another program seen first is not written over.
TEST_F(IniFileTest, EditsLeftForThePhaseEndGoInOneWrite)
{
    Put("[A]\nx=1\n");
    IniFile ini(Path());
    int writes = 0;
    // The hook sees the TempWritten stage once per rewrite of the file, so adding the result of
    // the comparison counts rewrites; returning true lets them go on.
    ini.SetFaultHook([&writes](IniFile::WriteStage stage) {
        writes += stage == IniFile::WriteStage::TempWritten;
        return true;
    });
    auto later = [&ini](const char* key, const char* value) {
        return ini.Update(
            [&](IniDocument& doc) {
                doc.Set("A", key, value);
                return true;
            },
            IniFile::TWrite::AtPhaseEnd);
    };

    // Outside a phase such an edit is written at once.
    ASSERT_TRUE(later("x", "2"));
    EXPECT_EQ(writes, 1);

    // The second phase is nested in the first. The next EndPhase closes the inner one and already
    // writes, while the outer one stays open for the steps after it.
    ini.BeginPhase();
    ini.BeginPhase();
    ASSERT_TRUE(later("a", "1"));
    ASSERT_TRUE(later("b", "2"));
    EXPECT_TRUE(ini.Pending());
    EXPECT_EQ(ini.ReadInteger("A", "b", 0), 2);
    // The two edits are visible to this object but not yet on disk.
    EXPECT_EQ(Contents(), "[A]\nx=2\n");
    ini.EndPhase();  // every phase's end writes
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(Contents(), "[A]\nx=2\na=1\nb=2\n");

    ASSERT_TRUE(later("c", "3"));
    ASSERT_TRUE(ini.WriteString("B", "now", "1"));
    // The waiting edit of c and the new section went out together, so the counter rises by one and
    // not by two.
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(Contents(), "[A]\nx=2\na=1\nb=2\nc=3\n[B]\nnow=1\n");

    ASSERT_TRUE(later("d", "4"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Put("[A]\nx=9\n");
    ini.EndPhase();
    EXPECT_FALSE(ini.Pending());
    // The file changed after d was left waiting, so d is given up and not merged: nothing is
    // pending, the counter stays at 3 and the other program's text stands alone.
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(Contents(), "[A]\nx=9\n");
}

// An interrupted write leaves the old file whole, at every stage before the
// rename, and the new file whole after it; no temporary file is left behind.
TEST_F(IniFileTest, InterruptedWriteLeavesOldOrNewFile)
{
    struct Row { IniFile::WriteStage stage; bool newExpected; } rows[] = {
        {IniFile::WriteStage::TempWritten, false},
        {IniFile::WriteStage::BeforeRename, false},
        {IniFile::WriteStage::Renamed, true},
    };
    for (const Row& row : rows) {
        Put("[S]\nk=old\n");
        IniFile ini(Path());
        ini.SetFaultHook([&](IniFile::WriteStage stage) { return stage != row.stage; });
        // The write reports failure even when stopped after the rename, so a false result does not
        // mean that the old text is still in place.
        EXPECT_FALSE(ini.WriteString("S", "k", "new"));
        EXPECT_EQ(Contents(), row.newExpected ? "[S]\nk=new\n" : "[S]\nk=old\n");
        // Hidden files are listed as well, so that a temporary file with a leading dot would be
        // counted; the one entry is the INI file.
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

// A child process is killed at the moment between writing the temporary file
// and renaming it, and, in a second run, at random moments of a long series of
// writes. The file always parses with one generation's values throughout.
TEST_F(IniFileTest, KilledWriterLeavesOldOrNewFile)
{
    // All 3000 values of one generation are the same text, so a mixture of two generations shows
    // as unequal entries.
    auto generation = [](int g) {
        std::string text;
        for (int i = 0; i < 3000; ++i)
            text += "Message " + std::to_string(i) + "=/home/user/Mailbox/gen" + std::to_string(g) + ".eml\n";
        return text;
    };
    // The count catches a file cut short, and comparing with the first entry catches one put
    // together from two writes.
    auto consistent = [&](IniFile& ini) {
        auto list = ini.ReadNumberedList("S", "Message");
        if (list.size() != 3000)
            return false;
        for (const std::string& entry : list)
            if (entry != list.front())
                return false;
        return true;
    };
    for (int run = 0; run < 2; ++run) {
        Put("[S]\n" + generation(0));
        // The child sends one byte through this pipe when it has reached the point where it may be
        // killed.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child has to leave by _exit: returning would carry on with the parent's test run and
        // let the fixture's destructor remove the directory both share.
        if (child == 0) {
            ::close(ready[0]);
            IniFile ini(Path());
            if (run == 0) {
                // In the first run the child stops in its very first write, with the temporary
                // file complete and the rename still to come, so the kill hits exactly that gap.
                ini.SetFaultHook([&](IniFile::WriteStage stage) {
                    if (stage == IniFile::WriteStage::BeforeRename) {
                        (void)::write(ready[1], "x", 1);
                        ::pause();  // killed here
                    }
                    return true;
                });
            }
            for (int g = 1; g < 200; ++g) {
                std::vector<std::string> list(3000, "/home/user/Mailbox/gen" + std::to_string(g) + ".eml");
                ini.WriteNumberedList("S", "Message", list);
                // The second run reports after two finished writes and goes on without stopping,
                // so the kill falls somewhere in the rest of the series.
                if (run == 1 && g == 2)
                    (void)::write(ready[1], "x", 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte;
        // This waits for the child's byte. The parent has closed its own writing end, so a child
        // that dies early makes the read return 0 and fail the test instead of hanging it.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        if (run == 1)
            ::usleep(20000);
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it is gone before the file is looked at, and leaves no
        // zombie behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        IniFile ini(Path());
        EXPECT_TRUE(consistent(ini)) << "run " << run;
        // A killed process cannot tidy up after itself, so in the first run its finished temporary
        // file is still in the directory.
        ini.RemoveStaleTemporaries();  // what the killed writer left behind
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"fervane.ini"});
        if (run == 0) {
            // No rename happened in the first run, so the values must be those of generation 0; in
            // the second run the generation depends on timing, and just its consistency is
            // checked.
            EXPECT_EQ(ini.ReadString("S", "Message 0", ""), "/home/user/Mailbox/gen0.eml");
        }
    }
}

}  // namespace
}  // namespace fervane::host
