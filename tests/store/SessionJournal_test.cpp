// The commit record of a download session: completing it after a stop at any
// point of its completion gives the same store, and a record that is not
// whole or names files outside the Mailbox folder changes nothing.
#include "store/KnownIds.h"
#include "store/MessageStore.h"
#include "store/SessionJournal.h"
#include "support/host/Files.h"
#include "support/host/IniFile.h"
#include "support/host/Paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

namespace fervane::store {
namespace {

void Touch(const std::string& path, const std::string& text = "x")
{
    host::ForceFolders(host::FolderOf(path));
    std::ofstream(path, std::ios::binary) << text;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        host::InitProgramHome(dir.path().toStdString() + "/home");
        host::ForceFolders(MailboxFolder());
        ini = std::make_unique<host::IniFile>(host::ProgramHome() + "/fervane.ini");
        journal.section = "joe - pop.example.org";
        for (int i = 0; i < 3; ++i)
            journal.entries.push_back({MailboxFolder() + "m" + std::to_string(i) + ".eml", "id-" + std::to_string(i)});
    }
    // The files the list on disk names (relative to the home, as written).
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> files = ini->ReadNumberedList(journal.section, "Message");
        for (std::string& file : files)
            if (!file.empty() && file.front() != '/')
                file = host::ProgramHome() + "/" + file;
        return files;
    }
    std::vector<std::string> Known() const
    {
        std::vector<std::string> ids;
        LoadKnownIds(KnownIdsFileName(journal.section), ids);
        return ids;
    }
    std::string File(int i) const { return journal.entries[static_cast<std::size_t>(i)].file; }

    QTemporaryDir dir;
    std::unique_ptr<host::IniFile> ini;
    TSessionJournal journal;
};

// Each row is the store as a stop left it after the record was written; the
// start-up recovery must end in the same state from each.
TEST_F(JournalTest, RecoveryFromEveryPointOfTheCompletionEndsAlike)
{
    const std::string waiting = MailboxFolder() + "older.eml";
    struct Row {
        const char* name;
        int renamed;                      // entries already under their own names
        std::vector<std::string> listed;  // the list on disk
        std::vector<std::string> known;   // the known-id file
        std::vector<std::string> knownAfter;
    };
    const std::vector<std::string> all = {"old", "id-0", "id-1", "id-2"};
    const std::vector<Row> rows = {
        {"right after the record", 0, {waiting}, {"old"}, all},
        {"after one rename", 1, {waiting}, {"old"}, all},
        {"after the renames", 3, {waiting}, {"old"}, all},
        {"after the list", 3, {waiting, File(0), File(1), File(2)}, {"old"}, all},
        {"after one id", 3, {waiting, File(0), File(1), File(2)}, {"old", "id-0"}, all},
        {"after one id, another message's id differing in case known before", 3,
         {waiting, File(0), File(1), File(2)}, {"old", "ID-0"}, {"old", "ID-0", "id-0", "id-1", "id-2"}},
        {"after everything but the record's removal", 3, {waiting, File(0), File(1), File(2)}, all, all},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Touch(waiting);
        for (int i = 0; i < 3; ++i) {
            host::DeleteFile(File(i));
            host::DeleteFile(PartFileName(File(i)));
            Touch(i < row.renamed ? File(i) : PartFileName(File(i)), "message " + std::to_string(i));
        }
        ASSERT_TRUE(ini->WriteNumberedList(journal.section, "Message", row.listed));
        ASSERT_TRUE(SaveKnownIds(KnownIdsFileName(journal.section), row.known));
        ASSERT_TRUE(WriteJournal(journal));
        Touch(JournalFileName(journal.section) + ".tmp");  // a second record, torn by the stop

        EXPECT_EQ(RecoverSessionJournals(*ini), 1);
        EXPECT_EQ(Listed(), (std::vector<std::string>{waiting, File(0), File(1), File(2)}));
        EXPECT_EQ(Known(), row.knownAfter);  // appended only when not known yet (ids compare exactly)
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(host::FileExists(File(i))) << i;
            EXPECT_FALSE(host::FileExists(PartFileName(File(i)))) << i;
        }
        EXPECT_FALSE(host::FileExists(JournalFileName(journal.section)));
        EXPECT_FALSE(host::FileExists(JournalFileName(journal.section) + ".tmp"));
        EXPECT_EQ(RecoverSessionJournals(*ini), 0) << "nothing left to complete";
    }
}

// A message forwarded (and removed) before the record was completed again is
// neither listed nor counted as known: an id is known only with its file.
TEST_F(JournalTest, EntryWhoseFileIsGoneIsPassedOver)
{
    Touch(File(0));
    Touch(PartFileName(File(2)));
    ASSERT_TRUE(WriteJournal(journal));
    EXPECT_EQ(RecoverSessionJournals(*ini), 1);
    EXPECT_EQ(Listed(), (std::vector<std::string>{File(0), File(2)}));
    EXPECT_EQ(Known(), (std::vector<std::string>{"id-0", "id-2"}));
}

// A record names its files relative to the home, so it is completed with
// the files of a copy of the home; one written by an older version (absolute
// paths of the home where it was then) likewise.
TEST_F(JournalTest, RecordFromAnotherPlaceOfTheHomeCompletesWithThisHomesFiles)
{
    ASSERT_TRUE(WriteJournal(journal));
    std::string text;
    ASSERT_EQ(host::ReadWholeFile(JournalFileName(journal.section), text), 0);
    EXPECT_NE(text.find("\nMailbox/m0.eml\tid-0\n"), std::string::npos) << text;
    const std::string older = "fervane session journal 1\n" + journal.section + "\n/elsewhere/home/Mailbox/m0.eml\tid-0\n"
        + "/elsewhere/home/Mailbox/m1.eml\tid-1\n";
    for (const std::string& record : {text, older}) {
        SCOPED_TRACE(record);
        ASSERT_TRUE(ini->WriteNumberedList(journal.section, "Message", {}));
        ASSERT_TRUE(SaveKnownIds(KnownIdsFileName(journal.section), {}));
        for (int i = 0; i < 3; ++i) {
            host::DeleteFile(File(i));
            Touch(PartFileName(File(i)));
        }
        Touch(JournalFileName(journal.section), record);
        EXPECT_EQ(RecoverSessionJournals(*ini), 1);
        const std::vector<std::string> listed = Listed();
        ASSERT_GE(listed.size(), 2u);
        EXPECT_EQ(listed[0], File(0));
        EXPECT_EQ(listed[1], File(1));
        EXPECT_TRUE(host::FileExists(File(1)));
        const std::vector<std::string> known = Known();
        ASSERT_GE(known.size(), 2u);
        EXPECT_EQ(known[1], "id-1");
    }
}

// Records this program did not write whole, or that name a file outside the
// Mailbox folder, are never completed.
TEST_F(JournalTest, ForeignOrDamagedRecordsChangeNothing)
{
    const std::string outside = host::ProgramHome() + "/outside.eml";
    Touch(PartFileName(outside));
    Touch(PartFileName(File(0)));
    const std::string path = JournalFileName(journal.section);
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"no first line", ""},
        {"another format", "something else\n" + journal.section + "\n" + File(0) + "\tid-0\n"},
        {"no section", "fervane session journal 1\n"},
        {"entry without its tab", "fervane session journal 1\n" + journal.section + "\n" + File(0) + "\n"},
        {"file outside the Mailbox folder", "fervane session journal 1\n" + journal.section + "\n" + outside + "\tid\n"},
        {"climbing out of it", "fervane session journal 1\n" + journal.section + "\n" + MailboxFolder() + "../outside.eml\tid\n"},
        {"relative, climbing out", "fervane session journal 1\n" + journal.section + "\nMailbox/../outside.eml\tid\n"},
        {"relative, outside the Mailbox folder", "fervane session journal 1\n" + journal.section + "\noutside.eml\tid\n"},
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        Touch(path, text);
        EXPECT_EQ(RecoverSessionJournals(*ini), 0);
        EXPECT_TRUE(Listed().empty());
        EXPECT_TRUE(Known().empty());
        EXPECT_TRUE(host::FileExists(PartFileName(outside)));
        EXPECT_TRUE(host::FileExists(PartFileName(File(0))));
        EXPECT_FALSE(host::FileExists(outside));
    }
    // An id that would break its line cannot be recorded.
    journal.entries[1].id = "bad\nid";
    EXPECT_FALSE(WriteJournal(journal));
}

}  // namespace
}  // namespace fervane::store
