// The wire-level parsers: line splitting (whole and trickled), status lines,
// byte-stuffing, and the numbers a server sends.
#include "pop3/Pop3Reply.h"

#include <gtest/gtest.h>

#include <climits>

using namespace fervane::pop3;

namespace {

// Feeds the blocks to one splitter and takes out every finished line after each. The optional
// partial receives, as text, the number of bytes still waiting for a line end once all the blocks
// are in.
std::vector<std::string> Split(const std::vector<std::string>& blocks, std::string* partial = nullptr)
{
    TLineSplitter s;
    std::vector<std::string> lines;
    std::string line;
    for (const auto& b : blocks) {
        s.Feed(b);
        // One block can finish several lines or none, so the splitter is drained before the next
        // block goes in.
        while (s.NextLine(line))
            lines.push_back(line);
    }
    if (partial)
        *partial = std::to_string(s.PartialSize());
    return lines;
}

// Makes a block of each byte, NUL included, so that a CR and its LF always arrive apart.
std::vector<std::string> Trickle(const std::string& bytes)
{
    std::vector<std::string> blocks;
    for (char c : bytes)
        blocks.emplace_back(1, c);
    return blocks;
}

// partial is the count of bytes left without a line end; a waiting CR is counted, so "x\r" leaves
// 2.
struct SplitCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    size_t partial;
};

}  // namespace

TEST(LineSplitter, TableWholeAndTrickled)
{
    // Only CR followed by LF ends a line. The lengths 5 and 3 are given because the literals hold
    // a NUL. Dot lines come out untouched, since taking off the stuffing is left to Unstuff.
    const SplitCase cases[] = {
        {"two lines", "+OK hi\r\nline 2\r\n", {"+OK hi", "line 2"}, 0},
        {"partial kept", "+OK\r\nrest", {"+OK"}, 4},
        {"lone CR and LF stay in the line", "a\rb\nc\r\n", {"a\rb\nc"}, 0},
        {"empty lines", "\r\n\r\n", {"", ""}, 0},
        {"NUL kept with what follows", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}, 0},
        {"CR at end waits for LF", "x\r", {}, 2},
        {"dot lines", "..\r\n.\r\n", {"..", "."}, 0},
    };
    // Both ways of feeding must give the same lines and remainder: where the blocks are cut has no
    // influence.
    for (const auto& c : cases) {
        std::string partial;
        EXPECT_EQ(Split({c.bytes}, &partial), c.lines) << c.name << " (whole)";
        EXPECT_EQ(partial, std::to_string(c.partial)) << c.name;
        EXPECT_EQ(Split(Trickle(c.bytes), &partial), c.lines) << c.name << " (trickled)";
        EXPECT_EQ(partial, std::to_string(c.partial)) << c.name << " (trickled)";
    }
}

TEST(LineSplitter, OverlongLineInSmallBlocksIsWhole)
{
    std::string big(1 << 20, 'x');
    std::vector<std::string> blocks;
    std::string all = big + "\r\nnext\r\n";
    // The x's fill exactly 512 blocks of 2048 bytes, so the first line end arrives only in the
    // 513th and the splitter must hold a whole megabyte until then.
    for (size_t i = 0; i < all.size(); i += 2048)
        blocks.push_back(all.substr(i, 2048));
    auto lines = Split(blocks);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], big);
    EXPECT_EQ(lines[1], "next");
}

TEST(Pop3Reply, StatusAndUnstuff)
{
    EXPECT_EQ(ReplyStatus("+OK"), TReplyStatus::Positive);
    EXPECT_EQ(ReplyStatus("-ERR no"), TReplyStatus::Negative);
    EXPECT_EQ(ReplyStatus("OK"), TReplyStatus::Other);
    EXPECT_EQ(ReplyStatus(""), TReplyStatus::Other);

    // One leading dot goes, whatever follows it, so ".x" becomes "x"; a dot elsewhere stays.
    const std::pair<std::string, std::string> rows[] = {
        {"..", "."}, {"...", ".."}, {".x", "x"}, {"a.", "a."}, {"", ""}};
    for (auto [in, out] : rows) {
        std::string line = in;
        EXPECT_EQ(Unstuff(line), TMultiLine::Data) << in;
        EXPECT_EQ(line, out) << in;
    }
    // A lone dot ends the reply, but ".." is data that becomes ".". Unstuff must therefore run
    // once per line as received: a second run would take that data for the end.
    std::string dot = ".";
    EXPECT_EQ(Unstuff(dot), TMultiLine::Terminator);
}

TEST(Pop3Reply, NumbersWithOverflowChecks)
{
    EXPECT_EQ(ParseDecimal("2147483647", INT_MAX), 2147483647);
    // The limit itself is accepted and one more is refused, as nullopt and not as a clipped
    // number.
    EXPECT_EQ(ParseDecimal("2147483648", INT_MAX), std::nullopt);
    EXPECT_EQ(ParseDecimal("99999999999999999999999", INT_MAX), std::nullopt);
    EXPECT_EQ(ParseDecimal("-1", INT_MAX), std::nullopt);
    EXPECT_EQ(ParseDecimal("", INT_MAX), std::nullopt);

    EXPECT_EQ(StatCount("+OK 2 320"), 2);
    EXPECT_EQ(StatCount("+OK 0 0"), 0);
    EXPECT_EQ(StatCount("+OK"), std::nullopt);
    // 4294967298 is 2^32 + 2: cut to 32 bits it would pass for a count of 2.
    EXPECT_EQ(StatCount("+OK 4294967298 1"), std::nullopt);
    EXPECT_EQ(StatCount("+OK x 1"), std::nullopt);

    EXPECT_EQ(ReplySizeText("+OK 1234 octets"), "1234");
    EXPECT_EQ(ReplySizeText("+OK message follows"), "");
    // The size stays text, so a number too large for a 64-bit integer survives. 99 digits are
    // accepted and 100 give an empty string.
    EXPECT_EQ(ReplySizeText("+OK 99999999999999999999 octets"), "99999999999999999999");
    EXPECT_EQ(ReplySizeText("+OK " + std::string(99, '9') + " octets"), std::string(99, '9'));
    for (const std::string& bad : {std::string("+OK -1 octets"), std::string("+OK 12x34 octets"), "+OK " + std::string(100, '9') + " octets"})
        EXPECT_EQ(ReplySizeText(bad), "") << bad;

    auto e = ParseListingLine("1 aaa");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Number, 1);
    EXPECT_EQ(e->Id, "aaa");
    EXPECT_FALSE(ParseListingLine("x aaa"));
    // Message numbers start at 1, and an entry needs both a number and an id.
    EXPECT_FALSE(ParseListingLine("0 aaa"));
    EXPECT_FALSE(ParseListingLine("99999999999 aaa"));
    EXPECT_FALSE(ParseListingLine("3"));
    EXPECT_FALSE(ParseListingLine(""));
    // Ids the known-id list cannot hold (a line break, NUL) name no message.
    for (std::string bad : {std::string("1 a\rb"), std::string("1 ab\r"), std::string("1 a\nb"),
                            std::string("1 a\0b", 6)})
        EXPECT_FALSE(ParseListingLine(bad)) << bad;

    auto scan = ParseScanLine("2 320");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->Number, 2);
    EXPECT_EQ(scan->Size, 320);
    // Words after the size are passed over. This size is the largest that fits; the same number
    // plus one is among the refused lines below.
    scan = ParseScanLine("7 9223372036854775807 more words");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->Size, LLONG_MAX);
    for (const char* bad : {"", "3", "3 ", "0 10", "x 10", "3 x", "3 -1", "3 9223372036854775808",
                            "99999999999 10", " 3 10"})
        EXPECT_FALSE(ParseScanLine(bad)) << bad;
}
