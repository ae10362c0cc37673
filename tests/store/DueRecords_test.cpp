#include "store/DueRecords.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace fervane::store {
namespace {

// The list answers as the folder is on disk at its first question, with the
// records the phase wrote or removed since.
TEST(DueRecords, AnswersFromOneListingAndTheChangesTold)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/Mailbox";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const char* name : {"a.eml", "a.eml.rcpt", "b.eml", "c.eml", "c.eml.rcpt.tmp"})
        std::ofstream(folder + "/" + name) << "x";
    ASSERT_EQ(::mkdir((folder + "/d.eml.rcpt").c_str(), 0700), 0);  // any kind of entry counts

    TDueRecords records;
    EXPECT_TRUE(records.MayHave(folder + "/a.eml"));
    EXPECT_FALSE(records.MayHave(folder + "/b.eml"));
    EXPECT_FALSE(records.MayHave(folder + "/c.eml"));
    EXPECT_TRUE(records.MayHave(folder + "/d.eml"));
    // Listed once: a record appearing afterwards behind the list's back is
    // not seen; one the phase tells of is.
    std::ofstream(folder + "/b.eml.rcpt") << "x";
    EXPECT_FALSE(records.MayHave(folder + "/b.eml"));
    records.Written(folder + "/c.eml");
    EXPECT_TRUE(records.MayHave(folder + "/c.eml"));
    records.Removed(folder + "/a.eml");
    EXPECT_FALSE(records.MayHave(folder + "/a.eml"));
    // The same file named another way.
    EXPECT_TRUE(records.MayHave(folder + "//d.eml"));
}

TEST(DueRecords, AFolderThatCannotBeListedRulesNothingOut)
{
    QTemporaryDir dir;
    TDueRecords records;
    EXPECT_TRUE(records.MayHave(dir.path().toStdString() + "/missing/a.eml"));
    EXPECT_TRUE(records.MayHave(dir.path().toStdString() + "/missing/b.eml"));
}

}  // namespace
}  // namespace fervane::store
