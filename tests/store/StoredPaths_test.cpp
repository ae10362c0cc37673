// How the store's records name files: relative to the program home from now
// on, absolute in files of older versions, and never a way out of the home.
#include "store/StoredPaths.h"

#include "support/host/Files.h"
#include "support/host/IniDocument.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace fervane::store {
namespace {

void Touch(const std::string& path)
{
    host::ForceFolders(host::FolderOf(path));
    std::ofstream(path, std::ios::binary) << "x";
}

class StoredPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Touch(home + "/Mailbox/here.eml");
        Touch(old + "/Mailbox/there.eml");       // the original of a copied home, still there
        Touch(home + "/Mailbox/moved.eml");      // its original (old + "/Mailbox/moved.eml") is gone
        Touch(home + "/Undelivered/moved.eml");  // likewise
        Touch(home + "/Other/moved.eml");        // no store folder
    }

    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string home = root + "/home";
    const std::string old = root + "/old";
    const host::THostContext context{host::Io(), home};
};

TEST_F(StoredPathsTest, EntriesNameFilesOfTheHomeAndNeverLeadOutOfIt)
{
    const std::optional<std::string> refused;
    const struct {
        const char* name;
        std::string entry;
        std::optional<std::string> file;
    } rows[] = {
        {"relative: in the home", "Mailbox/here.eml", home + "/Mailbox/here.eml"},
        {"relative: a file not there is still named", "Mailbox/gone.eml", home + "/Mailbox/gone.eml"},
        {"relative: \"..\" leading out", "../old/Mailbox/there.eml", refused},
        {"relative: \"..\" in the middle", "Mailbox/../../old/Mailbox/there.eml", refused},
        {"relative: \"..\" at the end", "Mailbox/..", refused},
        {"relative: \"..\" that stays inside is refused all the same", "Mailbox/../Mailbox/here.eml", refused},
        {"absolute in the home (older version)", home + "/Mailbox/here.eml", home + "/Mailbox/here.eml"},
        {"absolute elsewhere, file there (older version)", old + "/Mailbox/there.eml", old + "/Mailbox/there.eml"},
        {"absolute elsewhere, gone, same name here: this home's", old + "/Mailbox/moved.eml",
         home + "/Mailbox/moved.eml"},
        {"absolute elsewhere, gone, an Undelivered file here", old + "/Undelivered/moved.eml",
         home + "/Undelivered/moved.eml"},
        {"absolute elsewhere, gone, not a store folder", old + "/Other/moved.eml", old + "/Other/moved.eml"},
        {"absolute elsewhere, gone, nothing of that name here", old + "/Mailbox/lost.eml", old + "/Mailbox/lost.eml"},
        {"absolute with \"..\": as it is", old + "/Mailbox/../Mailbox/moved.eml", old + "/Mailbox/../Mailbox/moved.eml"},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ResolveStoredPath(row.entry, context), row.file);
    }
}

TEST_F(StoredPathsTest, FilesOfTheHomeAreRecordedRelativeToIt)
{
    const struct {
        std::string path;
        std::string stored;
    } rows[] = {
        {home + "/Mailbox/here.eml", "Mailbox/here.eml"},
        {home + "/Undelivered/x.eml", "Undelivered/x.eml"},
        {old + "/Mailbox/there.eml", old + "/Mailbox/there.eml"},
        {home + "2/Mailbox/x.eml", home + "2/Mailbox/x.eml"},  // a neighbour whose name begins alike
        {home + "/../old/Mailbox/there.eml", home + "/../old/Mailbox/there.eml"},
        {"Mailbox/x.eml", "Mailbox/x.eml"},  // recorded already
    };
    for (const auto& row : rows) {
        EXPECT_EQ(StoredPath(row.path, context), row.stored) << row.path;
        if (row.stored.front() != '/' && row.path.front() == '/') {
            EXPECT_EQ(ResolveStoredPath(row.stored, context), row.path) << "back to the same file";
        }
    }
}

// A home given as a relative path: older versions recorded paths that begin
// with it, this one records them below it; both name the same file.
TEST_F(StoredPathsTest, RelativeHomeReadsBothForms)
{
    const std::string relative = "data";
    const host::THostContext here{host::Io(), relative};
    EXPECT_EQ(StoredPath("data/Mailbox/a.eml", here), "Mailbox/a.eml");
    EXPECT_EQ(ResolveStoredPath("Mailbox/a.eml", here), "data/Mailbox/a.eml");
    EXPECT_EQ(ResolveStoredPath("data/Mailbox/a.eml", here), "data/Mailbox/a.eml");
    const std::string named = "Mailbox";  // a home named like a store folder
    const host::THostContext odd{host::Io(), named};
    EXPECT_EQ(ResolveStoredPath("Mailbox/a.eml", odd), "Mailbox/Mailbox/a.eml");
}

// A list is read into files and refused entries; written anew, it names each
// file once in its recorded form and keeps the refused entries as they were.
TEST_F(StoredPathsTest, ListKeepsRefusedEntriesAndNamesEachFileOnce)
{
    host::IniDocument doc = host::IniDocument::Parse("[box]\nMessage 0=" + home + "/Mailbox/here.eml\n"
                                                     "Message 1=../../etc/passwd\nMessage 2=Mailbox/b.eml\n");
    const TStoredList list = ReadStoredList(doc, "box", "Message", context);
    EXPECT_EQ(list.paths, (std::vector<std::string>{home + "/Mailbox/here.eml", home + "/Mailbox/b.eml"}));
    EXPECT_EQ(list.refused, std::vector<std::string>{"../../etc/passwd"});

    WriteStoredList(doc, "box", "Message",
                    {home + "/Mailbox/b.eml", home + "/Mailbox/c.eml", "Mailbox/b.eml", old + "/Mailbox/there.eml"},
                    context);
    EXPECT_EQ(doc.ReadNumberedList("box", "Message"),
              (std::vector<std::string>{"Mailbox/b.eml", "Mailbox/c.eml", old + "/Mailbox/there.eml",
                                        "../../etc/passwd"}));
    WriteStoredList(doc, "box", "Message", {}, context);
    EXPECT_EQ(doc.ReadNumberedList("box", "Message"), std::vector<std::string>{"../../etc/passwd"});
}

}  // namespace
}  // namespace fervane::store
