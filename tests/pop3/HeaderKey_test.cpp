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

// Keys are stored in the known-id lists: a key must stay the SHA-256 of the
// kept lines, each ended by LF, so that lists written by earlier versions
// still match. The digests were computed apart from this code (sha256sum).
TEST(HeaderKey, KeysAreTheDigestsStoredListsHold)
{
    struct Row {
        std::vector<std::string> lines;
        const char* digest;
    };
    const Row rows[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {{"From: ann@example.org", "Subject: hello"},
         "8394dd92cf60860b60b78c976bdd0d0f895d0be73a6075b8b78de267bcbcef09"},
        // the same kept bytes: blanks and CR at the ends, a left-out field, the body
        {{"From: ann@example.org \r", "Status: RO", "Subject: hello\t", "", "body"},
         "8394dd92cf60860b60b78c976bdd0d0f895d0be73a6075b8b78de267bcbcef09"},
        {{"Subject: caf\xc3\xa9"}, "a547a3e020cb36822bebfe5522265bb9ee923aa787f633de3dfa62f780eefe4e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.digest);
        EXPECT_EQ(KeyOf(row.lines), std::string(THeaderKey::Prefix) + row.digest);
    }
}
