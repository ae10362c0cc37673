// The unique-id rules of a session: known ids are not fetched again (and,
// asked for, deleted), an id listed for more than one message is fetched for
// each and never deleted as known, and the ids a session ends with.
#include "pop3/SessionIds.h"

#include <gtest/gtest.h>

namespace fervane::pop3 {
namespace {

std::vector<std::string> Fetched(TSessionIds& ids)
{
    std::vector<std::string> out;
    for (TListingEntry e; ids.NextToFetch(e);)
        out.push_back(std::to_string(e.Number) + " " + e.Id);
    return out;
}

std::vector<int> Deleted(TSessionIds& ids)
{
    std::vector<int> out;
    for (int n = 0; ids.NextToDelete(n);)
        out.push_back(n);
    return out;
}

TEST(SessionIds, KnownRepeatedAndBrokenListingLines)
{
    const struct {
        const char* name;
        std::vector<std::string> known;
        std::vector<std::string> listing;
        bool deleteKnown;
        std::vector<std::string> fetched;
        std::vector<int> deleted;
        std::vector<std::string> after;
    } cases[] = {
        {"known not fetched, kept", {"a"}, {"1 a", "2 b"}, false, {"2 b"}, {}, {"a", "b"}},
        {"known deleted when asked", {"a", "c"}, {"1 a", "2 b", "3 c"}, true, {"2 b"}, {1, 3}, {"a", "b", "c"}},
        {"letter case counts", {"abc"}, {"1 ABC", "2 abc"}, true, {"1 ABC"}, {2}, {"ABC", "abc"}},
        {"a repeated known id: each fetched, none deleted", {"a"}, {"1 a", "2 a", "3 b"}, true,
         {"3 b", "1 a", "2 a"}, {}, {"a", "b"}},
        {"a repeated new id: each fetched", {}, {"1 x", "2 x"}, true, {"1 x", "2 x"}, {}, {"x"}},
        {"no number, number 0, a number twice: passed over", {}, {"x y", "0 z", "1 a", "1 b", "", "2"}, false,
         {"1 a"}, {}, {"a"}},
        {"ids gone from the server are forgotten", {"old"}, {"1 new"}, true, {"1 new"}, {}, {"new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSessionIds ids;
        ids.SetKnown(c.known);
        for (const std::string& line : c.listing)
            ids.Listed(line, c.deleteKnown);
        ids.EndOfListing();
        EXPECT_EQ(ids.ToFetch(), c.fetched.size());
        EXPECT_EQ(ids.HasToDelete(), !c.deleted.empty());
        EXPECT_EQ(Fetched(ids), c.fetched);
        EXPECT_EQ(Deleted(ids), c.deleted);
        EXPECT_EQ(ids.SessionIds(), c.after);
    }
}

// Mail kept on the server for a while: the due ids among the known ones are
// deleted, also where known ones are otherwise kept; a due id listed twice
// names neither message for sure and is left alone.
TEST(SessionIds, DueIdsAreDeletedOnceListed)
{
    const struct {
        const char* name;
        std::vector<std::string> due;
        std::vector<std::string> listing;
        bool deleteKnown;
        std::vector<std::string> fetched;
        std::vector<int> deleted;
        std::vector<std::string> deletedIds;
    } cases[] = {
        {"only the due one of the known", {"a"}, {"1 a", "2 b", "3 n"}, false, {"3 n"}, {1}, {"a"}},
        {"due and not listed: nothing", {"gone"}, {"2 b"}, false, {}, {}, {}},
        {"a due id listed twice: kept, not fetched", {"a"}, {"1 a", "2 a", "3 b"}, false, {}, {}, {}},
        {"due while every known one goes: once", {"a"}, {"1 a", "2 b"}, true, {}, {1, 2}, {"a", "b"}},
        {"an id that is not known is never due", {"n"}, {"1 n"}, false, {"1 n"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSessionIds ids;
        ids.SetKnown({"a", "b"});
        ids.SetDue(c.due);
        for (const std::string& line : c.listing)
            ids.Listed(line, c.deleteKnown);
        ids.EndOfListing();
        EXPECT_EQ(Fetched(ids), c.fetched);
        EXPECT_EQ(Deleted(ids), c.deleted);
        EXPECT_EQ(ids.DeletedIds(), c.deletedIds);
    }
}

// The limit of new messages per session: a message handed out holds a place
// until it is taken (it counts) or given back (known by its header, too
// large, skipped); what was never handed out is left, and is not counted as
// seen, so the next session fetches it.
TEST(SessionIds, LimitOfNewMessages)
{
    TSessionIds ids;
    ids.SetLimit(2);
    for (const char* line : {"1 a", "2 b", "3 c", "5 e", "4 d"})
        ids.Listed(line, false);
    ids.EndOfListing();
    TListingEntry e;
    ASSERT_TRUE(ids.MayAdmit() && ids.NextToFetch(e));
    ids.Admit(e.Number);
    ASSERT_TRUE(ids.MayAdmit() && ids.NextToFetch(e));
    ids.Admit(e.Number);
    EXPECT_FALSE(ids.MayAdmit()) << "two in flight fill the limit";
    ids.Settle(2, false);  // too large: its place goes back
    ids.Settle(2, true);   // a second word on the same message changes nothing
    ASSERT_TRUE(ids.MayAdmit() && ids.NextToFetch(e));
    EXPECT_EQ(e.Number, 3);
    ids.Admit(3);
    ids.Settle(1, true);
    ids.Settle(3, true);
    EXPECT_FALSE(ids.MayAdmit());
    EXPECT_EQ(ids.LeftOver(), 2u);
    ids.TooLarge("b");
    EXPECT_EQ(ids.SessionIds(), (std::vector<std::string>{"a", "c"}));
    ASSERT_TRUE(ids.NextToFetch(e));
    EXPECT_EQ(e.Number, 4) << "the lowest number first, whatever the listing's order";

    TSessionIds all;  // no limit: every message may come
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(all.MayAdmit());
        all.Admit(n);
    }
}

TEST(SessionIds, HeaderKeysAndMessagesOverTheSizeLimit)
{
    TSessionIds ids;
    ids.SetKnown({"k1"});
    EXPECT_TRUE(ids.Known("k1"));
    EXPECT_FALSE(ids.Known("K1"));
    ids.Seen("k2");
    ids.Seen("k1");
    ids.Seen("k2");
    ids.Seen("big");
    ids.TooLarge("big");
    EXPECT_EQ(ids.SessionIds(), (std::vector<std::string>{"k2", "k1"}));

    ids.Clear();
    EXPECT_FALSE(ids.Known("k1"));
    EXPECT_TRUE(ids.SessionIds().empty());
    ids.Listed("1 big", false);
    EXPECT_EQ(ids.SessionIds(), std::vector<std::string>{"big"}) << "the size-limit mark ends with its session";
}

}  // namespace
}  // namespace fervane::pop3
