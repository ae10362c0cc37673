// The key that tells messages apart on a server without UIDL: stable where a
// server rewrites its own fields, different wherever the message differs, and
// never equal to an id a listing can give.
#include "pop3/HeaderKey.h"
#include "pop3/Pop3Reply.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fervane::pop3;

namespace {

std::string KeyOf(const std::vector<std::string>& lines)
{
    THeaderKey key;
    for (const std::string& line : lines)
        key.Line(line);
    return key.Key();
}

}  // namespace

TEST(HeaderKey, SameMessageSameKeyOtherMessageOtherKey)
{
    const std::vector<std::string> base = {"Received: from a by b; Mon, 1 Jan 2024 10:00:00 +0000",
                                           "From: ann@example.org", "Subject: hello", "Message-ID: <1@x>"};
    auto with = [&base](std::vector<std::string> more) {
        std::vector<std::string> lines = base;
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    struct Row {
        const char* name;
        std::vector<std::string> other;
        bool same;
    };
    const Row rows[] = {
        {"the preview's header, and the retrieved message's beginning", with({"", "body", "Status: x"}), true},
        {"blanks at the ends of lines", {base[0] + "  ", base[1] + "\t", base[2], base[3] + " "}, true},
        {"fields a server on mbox files rewrites",
         with({"Status: RO", "X-Status: A", "x-uid: 7", "X-Keywords: $Seen", "\tjunk", "Content-Length: 9",
               "Lines: 2", "X-UIDL: 99", "X-IMAPbase: 1 2"}),
         true},
        {"another Message-ID", {base[0], base[1], base[2], "Message-ID: <2@x>"}, false},
        {"another Received time", {"Received: from a by b; Mon, 1 Jan 2024 10:00:01 +0000", base[1], base[2], base[3]},
         false},
        {"a field that only begins like a rewritten one", with({"Status-Report: a"}), false},
        {"a folded line of a kept field", with({"Cc: a@x,", " b@x"}), false},
        {"the same lines in another order", {base[1], base[0], base[2], base[3]}, false},
        {"a header block that is empty", {}, false},
    };
    const std::string key = KeyOf(with({"Status: O"}));
    EXPECT_EQ(key.rfind(THeaderKey::Prefix, 0), 0u);
    EXPECT_EQ(key.size(), THeaderKey::Prefix.size() + 64);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KeyOf(row.other) == key, row.same);
    }

    // A new message starts afresh; asking for the key on the way changes nothing.
    THeaderKey reused;
    reused.Line("Subject: other");
    reused.Begin();
    for (const std::string& line : base) {
        reused.Line(line);
        (void)reused.Key();
    }
    EXPECT_EQ(reused.Key(), KeyOf(base));

    // No listing line gives an id equal to a key: a real id is never one.
    auto listed = ParseListingLine("1 " + key);
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->Id, key);
}
