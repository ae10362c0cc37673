// The known-id list with the forwarding of each id: the records beside the
// plain ids, what an older version's list and an older version reading ours
// make of them, torn appends, the rewrite, and which ids are due.
#include "store/ForwardedIds.h"

#include "store/KnownIds.h"
#include "store/MessageStore.h"
#include "support/host/DateTime.h"
#include "support/host/Files.h"
#include "support/host/Paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fervane::store {
namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;
const std::string kSection = "joe - pop.example.test";

class ForwardedIdsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        host::InitProgramHome(dir.path().toStdString());
        path = KnownIdsFileName(kSection);
        At(1'800'000'000);
    }
    void TearDown() override { host::SetFixedClock(std::nullopt); }

    void At(std::int64_t seconds) { host::SetFixedClock(QDateTime::fromSecsSinceEpoch(seconds)); }
    std::string File(int n) const { return MailboxFolder() + "25Dec26" + std::to_string(100 + n) + ".eml"; }
    std::string Text() const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    std::vector<TKnownId> Load() const
    {
        std::vector<TKnownId> ids;
        EXPECT_TRUE(LoadForwardedIds(path, ids));
        return ids;
    }
    static std::int64_t ForwardedOf(const std::vector<TKnownId>& ids, const std::string& id)
    {
        for (const TKnownId& known : ids)
            if (known.id == id)
                return known.forwarded;
        ADD_FAILURE() << "no id " << id;
        return -1;
    }

    QTemporaryDir dir;
    std::string path;
};

TEST_F(ForwardedIdsTest, StoredThenForwardedAndWhatAnOlderVersionSees)
{
    ASSERT_TRUE(AppendStoredIds(path, {{"Mailbox/25Dec26101.eml", "a\tb", "Tab\there"},
                                       {"Mailbox/25Dec26102.eml", "c", "Second"}}));
    At(1'800'000'100);
    ASSERT_TRUE(MarkForwarded(kSection, File(1)));
    ASSERT_TRUE(MarkForwarded(kSection, File(1))) << "a second send of the same file";
    const std::vector<TKnownId> ids = Load();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].id, "a\tb");
    EXPECT_EQ(ids[0].subject, "Tab here");
    EXPECT_EQ(ids[0].forwarded, 1'800'000'100);
    EXPECT_EQ(ids[1].file, "Mailbox/25Dec26102.eml");
    EXPECT_EQ(ids[1].forwarded, 0);

    // The plain ids stay lines of their own; every other line begins with a
    // blank, which no listed id does, so an older version's reader takes
    // them for ids that never match and the plain ids as they were.
    std::vector<std::string> plain;
    ASSERT_TRUE(LoadKnownIds(path, plain));
    EXPECT_EQ(plain, (std::vector<std::string>{"a\tb", "c"}));
    std::istringstream lines(Text());
    int records = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line == "a\tb" || line == "c")
            continue;
        ++records;
        EXPECT_EQ(line.front(), ' ') << line;
        EXPECT_EQ(line.rfind(" header-", 0), std::string::npos) << "a header key is an id: " << line;
    }
    EXPECT_EQ(records, 4);

    // A file name used again later is another message: the forwarding after
    // its new record is that message's.
    ASSERT_TRUE(AppendStoredIds(path, {{"Mailbox/25Dec26101.eml", "d", ""}}));
    EXPECT_EQ(ForwardedOf(Load(), "d"), 0);
    At(1'800'000'200);
    ASSERT_TRUE(MarkForwarded(kSection, File(1)));
    EXPECT_EQ(ForwardedOf(Load(), "d"), 1'800'000'200);
    EXPECT_EQ(ForwardedOf(Load(), "a\tb"), 1'800'000'100);

    // A mailbox without a list gets none from a forwarding.
    EXPECT_TRUE(MarkForwarded("other - pop.example.test", File(1)));
    EXPECT_FALSE(host::FileExists(KnownIdsFileName("other - pop.example.test")));
}

// An older version's list (ids only) counts from the first download that
// looks, unless a message of that version still waits: its id cannot be
// told, so nothing is taken for forwarded until it has left the list.
TEST_F(ForwardedIdsTest, OldListsAndLostRecordsAreStampedOnce)
{
    Write("old1\nold2\n");
    ASSERT_TRUE(AppendStoredIds(path, {{"Mailbox/25Dec26101.eml", "new", ""}}));
    std::vector<TKnownId> ids = Load();
    const std::string oldWaiting = MailboxFolder() + "21Dec99000.eml";
    EXPECT_TRUE(UnrecordedIds(ids, {oldWaiting, File(1)}).empty());
    EXPECT_EQ(UnrecordedIds(ids, {File(1)}), (std::vector<std::string>{"old1", "old2"}));
    // Its file no longer waiting and no forwarding recorded (a record lost
    // with a power cut): counted from now as well.
    const std::vector<std::string> unrecorded = UnrecordedIds(ids, {});
    EXPECT_EQ(unrecorded, (std::vector<std::string>{"old1", "old2", "new"}));

    ASSERT_TRUE(StampForwarded(path, ids, unrecorded, 1'800'000'000));
    EXPECT_EQ(ids[2].forwarded, 1'800'000'000);
    ids = Load();
    for (const TKnownId& known : ids)
        EXPECT_EQ(known.forwarded, 1'800'000'000) << known.id;
    EXPECT_TRUE(UnrecordedIds(ids, {}).empty()) << "stamped once";
    const std::string before = Text();
    ASSERT_TRUE(StampForwarded(path, ids, {"old1"}, 1'900'000'000));
    EXPECT_EQ(Text(), before) << "a stamp never moves";
}

// A stop in the middle of an append leaves a line cut anywhere: it must never
// give a forwarding time other than the one written, nor an id a server could
// list (a cut record may read as an id that begins with a blank, as a cut
// line did before).
TEST_F(ForwardedIdsTest, TornAppendsGiveNoOtherTime)
{
    ASSERT_TRUE(AppendStoredIds(path, {{"Mailbox/25Dec26101.eml", "abc", "s"}}));
    const std::string base = Text();
    std::vector<TKnownId> one = {{"xyz", "", "", 0}};
    ASSERT_TRUE(StampForwarded(path, one, {"xyz"}, 1'800'000'456));
    const std::string stamp = Text().substr(base.size());
    const std::string forwarded = "\n f\t1800000123\tMailbox/25Dec26101.eml\n";
    const struct {
        std::string append;
        std::string id;
        std::int64_t time;
    } cases[] = {{forwarded, "abc", 1'800'000'123}, {stamp, "xyz", 1'800'000'456}};
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.append.size(); ++cut) {
            SCOPED_TRACE(c.id + " cut at " + std::to_string(cut));
            Write(base + c.append.substr(0, cut));
            bool whole = false;
            for (const TKnownId& known : Load()) {
                if (known.id == c.id) {
                    whole = known.forwarded != 0;
                    EXPECT_TRUE(known.forwarded == 0 || known.forwarded == c.time) << known.forwarded;
                } else if (known.id != "abc") {
                    EXPECT_EQ(known.id.front(), ' ') << known.id;
                    EXPECT_EQ(known.forwarded, 0);
                }
            }
            EXPECT_EQ(whole, cut >= c.append.size() - 1) << "the whole line, with or without its line end";
        }
    }
}

TEST_F(ForwardedIdsTest, RewriteKeepsTheRecordsOfTheIdsKept)
{
    Write("old\n");
    ASSERT_TRUE(AppendStoredIds(path, {{"Mailbox/25Dec26101.eml", "a", "First"},
                                       {"Mailbox/25Dec26102.eml", "b", "Second"},
                                       {"Mailbox/25Dec26103.eml", "gone", ""}}));
    ASSERT_TRUE(MarkForwarded(kSection, File(1)));
    ASSERT_TRUE(RewriteForwardedIds(path, {"b", "a", "old", "unseen"}));
    const std::vector<TKnownId> ids = Load();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0].id, "b");
    EXPECT_EQ(ids[0].file, "Mailbox/25Dec26102.eml");
    EXPECT_EQ(ids[0].forwarded, 0);
    EXPECT_EQ(ids[1].id, "a");
    EXPECT_EQ(ids[1].forwarded, 1'800'000'000);
    EXPECT_EQ(ids[1].subject, "First");
    EXPECT_FALSE(ids[2].Recorded());
    EXPECT_FALSE(ids[3].Recorded());
    std::vector<std::string> plain;
    ASSERT_TRUE(LoadKnownIds(path, plain));
    EXPECT_EQ(plain, (std::vector<std::string>{"b", "a", "old", "unseen"}));
}

TEST(ForwardedIds, DueForDeletion)
{
    const std::int64_t now = 1'800'000'000;
    const std::vector<TKnownId> ids = {
        {"never", "Mailbox/x.eml", "", 0},
        {"day", "", "", now - kDay},
        {"almost", "", "", now - kDay + 1},
        {"week", "", "", now - 7 * kDay},
        {"future", "", "", now + kDay},  // a clock set back: not due
    };
    const struct {
        int days;
        std::vector<std::string> due;
    } cases[] = {
        {0, {}},
        {1, {"day", "week"}},
        {7, {"week"}},
        {3650, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DueForDeletion(ids, now, c.days), c.due) << c.days;
}

}  // namespace
}  // namespace fervane::store
