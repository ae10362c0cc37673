// Reading SMTP replies: the splitter, the judgement of one line, the
// assembler of whole replies within their bounds, and the lines for the logs.
#include "smtp/SmtpReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fervane::smtp {
namespace {

// One stream is fed whole, a byte at a time and three bytes at a time, and must give the same
// lines each way. Single bytes part a CR from its LF; with pieces of three, bytes 9 to 11 hold
// both the end of the first line and the start of the second.
TEST(SmtpReply, SplitterKeepsTheUnfinishedLine)
{
    const std::string stream = "220-first\r\n220 second\r\n250 ok\nxyz";
    for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(3)}) {
        TReplySplitter s;
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < stream.size(); i += piece)
            for (auto& l : s.Feed(std::string_view(stream).substr(i, piece)))
                lines.push_back(l);
        EXPECT_EQ(lines, (std::vector<std::string>{"220-first", "220 second", "250 ok"})) << piece;
        // Text after the last LF is held back, neither given out as a line nor lost, since more of
        // it may still come.
        EXPECT_EQ(s.Partial(), "xyz");
    }
}

// Only a three-digit code of 2 to 5, then the end, a space or "-", is a reply;
// each row also goes through the splitter whole and a byte at a time.
TEST(SmtpReply, JudgeLines)
{
    // A line that is not well formed has code 0 and no continuation; an empty one is malformed
    // too, but told apart by its own flag.
    struct Row { const char* line; bool wellFormed; int code; bool continuation, empty; };
    const Row rows[] = {
        {"250 ok", true, 250, false, false}, {"250-more", true, 250, true, false},
        {"250", true, 250, false, false},    {"250-", true, 250, true, false},
        {"421 busy", true, 421, false, false}, {"550-no", true, 550, true, false},
        {"354 go", true, 354, false, false}, {"554 no", true, 554, false, false},
        {"600 what", false, 0, false, false}, {"199 info", false, 0, false, false},
        {"099 x", false, 0, false, false},   {"25 ok", false, 0, false, false},
        {"2500 ok", false, 0, false, false}, {"25x ok", false, 0, false, false},
        {"250ok", false, 0, false, false},   {"-ERR", false, 0, false, false},
        {"+OK", false, 0, false, false},     {"ok", false, 0, false, false},
        {" 250 ok", false, 0, false, false}, {"", false, 0, false, true},
    };
    for (const auto& r : rows) {
        for (std::size_t piece : {std::size_t(1000), std::size_t(1)}) {
            const std::string stream = std::string(r.line) + "\r\n";
            TReplySplitter s;
            std::vector<std::string> lines;
            for (std::size_t i = 0; i < stream.size(); i += piece)
                for (auto& l : s.Feed(std::string_view(stream).substr(i, piece)))
                    lines.push_back(l);
            // The row with no text must come out as one empty line: the splitter passes blank
            // lines on and leaves it to the judgement to mark them.
            ASSERT_EQ(lines.size(), 1u) << r.line;
            const auto j = JudgeReplyLine(lines[0]);
            EXPECT_EQ(j.wellFormed, r.wellFormed) << r.line;
            EXPECT_EQ(j.code, r.code) << r.line;
            EXPECT_EQ(j.continuation, r.continuation) << r.line;
            EXPECT_EQ(j.empty, r.empty) << r.line;
            // Positive means a first digit of 2 or 3: 354 / 100 is 3 and counts, 421 / 100 is 4
            // and does not.
            EXPECT_EQ(j.Positive(), r.wellFormed && (r.code / 100 == 2 || r.code / 100 == 3)) << r.line;
        }
    }
}

TEST(SmtpReply, LinesCleanedAndJoinedForTheLogs)
{
    EXPECT_EQ(JoinReplyLines({"552-5.3.4 Message size  ", "552 5.3.4 exceeds fixed limit"}),
              "552-5.3.4 Message size / 552 5.3.4 exceeds fixed limit");
    // Control characters are dropped without a blank in their place. Of a terminal colour sequence
    // only the escape byte goes, so "[31m" stays in the text.
    EXPECT_EQ(JoinReplyLines({"554 \x1b[31mred\x7f\tand\rbare"}), "554 [31mredandbare");
    // A line of nothing but blanks adds no text and no " / ".
    EXPECT_EQ(JoinReplyLines({"   ", "550 no"}), "550 no");
    // The limit counts the text before the dots: 20 characters are kept and "..." comes on top, 23
    // in all.
    EXPECT_EQ(JoinReplyLines({std::string(50, 'x'), "550 no"}, 20), std::string(20, 'x') + "...");
}

// Bytes in, whole replies out: each as "code|enhanced status|lines joined by
// /", then how the stream stands at its end ("rest:" the unfinished line,
// "over:" the bound a reply went beyond, "long" for a line without end). Each
// row also runs a byte at a time.
TEST(SmtpReply, AssemblerGathersWholeRepliesWithinTheirBounds)
{
    struct Row {
        const char* name;
        std::string stream;
        std::vector<std::string> replies;
        std::string end;
    };
    std::string manyLines;
    // One line more than the 1000 allowed, and all are continuations, so no reply becomes whole
    // before the bound is met.
    for (int i = 0; i < 1001; ++i)
        manyLines += "250-x\r\n";
    std::string manyBytes;
    // Each line is 4 + 2996 = 3000 bytes before its CR LF. The 262144 bytes are passed at the 88th
    // line (87 give 261000, 88 give 264000), far from 1000 lines, so only the byte bound can be
    // the one reported.
    for (int i = 0; i < 100; ++i)
        manyBytes += "250-" + std::string(2996, 'b') + "\r\n";
    const Row rows[] = {
        {"one line", "250 ok\r\n", {"250||250 ok"}, ""},
        {"multi-line", "250-a\r\n250-b\r\n250 c\r\n", {"250||250-a/250-b/250 c"}, ""},
        {"two replies in one block", "250 a\r\n354 go\r\n", {"250||250 a", "354||354 go"}, ""},
        {"mixed codes: the last line decides", "250-a\r\n550 no\r\n", {"550||250-a/550 no"}, ""},
        {"malformed line ends the reply", "250-a\r\nhello\r\n250 ok\r\n", {"0||250-a/hello", "250||250 ok"}, ""},
        {"code out of range", "600 what\r\n", {"0||600 what"}, ""},
        {"empty lines are no reply", "\r\n250-a\r\n\r\n250 b\r\n", {"250||250-a/250 b"}, ""},
        {"lone LF ends a line", "250-a\n250 b\n", {"250||250-a/250 b"}, ""},
        {"missing CR LF", "250-a\r\n250 ok", {}, "rest:250 ok"},
        {"enhanced status", "550 5.1.1 no such user\r\n", {"550|5.1.1|550 5.1.1 no such user"}, ""},
        {"enhanced status of the last line", "250-2.0.0 a\r\n250 2.1.5 b\r\n", {"250|2.1.5|250-2.0.0 a/250 2.1.5 b"}, ""},
        {"enhanced status alone", "451 4.7.0\r\n", {"451|4.7.0|451 4.7.0"}, ""},
        {"no enhanced status",
         "250 2.1 x\r\n250 8.1.1 x\r\n250 2.1.1x\r\n250 2.1234.1 x\r\n250 ok\r\n",
         {"250||250 2.1 x", "250||250 8.1.1 x", "250||250 2.1.1x", "250||250 2.1234.1 x", "250||250 ok"}, ""},
        {"too many lines", manyLines, {}, "over:1000 lines"},
        {"too many bytes", manyBytes, {}, "over:262144 bytes"},
        {"line without end", std::string(5000, 'x'), {}, "long"},
        {"long line within its bound", "250 " + std::string(4000, 'y') + "\r\n", {"250||250 " + std::string(4000, 'y')}, ""},
    };
    for (const auto& r : rows) {
        for (std::size_t piece : {r.stream.size(), std::size_t(1)}) {
            TReplyAssembler a;
            std::vector<std::string> replies;
            std::string end;
            for (std::size_t i = 0; i < r.stream.size() && end.empty(); i += piece) {
                for (const auto& line : a.Feed(std::string_view(r.stream).substr(i, piece))) {
                    const auto status = a.Add(line);
                    if (status == TReplyAssembler::TStatus::Over_Bound) {
                        end = "over:" + a.Bound();
                        break;
                    }
                    if (status != TReplyAssembler::TStatus::Whole)
                        continue;
                    // Take follows only on Whole; it hands over the gathered lines and leaves the
                    // assembler empty for the next reply in the same stream.
                    const TSmtpReply reply = a.Take();
                    std::string text;
                    for (const auto& l : reply.Lines)
                        text += (text.empty() ? "" : "/") + l;
                    replies.push_back(std::to_string(reply.Last.code) + "|" + reply.Enhanced + "|" + text);
                    EXPECT_EQ(reply.LastLine(), reply.Lines.back()) << r.name;
                }
                // A line without end never comes out of Feed, so Add cannot notice it; its length
                // has to be asked for after each piece.
                if (end.empty() && a.LineOverlong())
                    end = "long";
            }
            if (end.empty() && !a.Partial().empty())
                end = "rest:" + a.Partial();
            EXPECT_EQ(replies, r.replies) << r.name << ", pieces of " << piece;
            EXPECT_EQ(end, r.end) << r.name << ", pieces of " << piece;
        }
    }
}

// A reply taken leaves nothing behind: the next starts afresh, and a cleared
// reply under way is forgotten while the unfinished line stays.
TEST(SmtpReply, AssemblerStartsEachReplyAfresh)
{
    TReplyAssembler a;
    // 999 continuations and one last line make exactly 1000, the most a reply may hold; the table
    // above shows that 1001 are too many.
    for (int i = 0; i < 999; ++i)
        ASSERT_EQ(a.Add("250-x"), TReplyAssembler::TStatus::More);
    EXPECT_EQ(a.Add("250 x"), TReplyAssembler::TStatus::Whole);
    EXPECT_EQ(a.Take().Lines.size(), 1000u);
    EXPECT_FALSE(a.Started());
    EXPECT_EQ(a.Add("250-again"), TReplyAssembler::TStatus::More);  // the count began anew
    // Now one line is gathered and "354 g" waits without its end; ClearReply must drop the first
    // and keep the second.
    a.Feed("354 g");
    a.ClearReply();
    EXPECT_TRUE(a.Lines().empty());
    // Started stays true with no lines gathered, because the unfinished line alone counts as a
    // reply begun.
    EXPECT_TRUE(a.Started());
    ASSERT_EQ(a.Feed("o\r\n"), std::vector<std::string>{"354 go"});
    EXPECT_EQ(a.Add("354 go"), TReplyAssembler::TStatus::Whole);
    EXPECT_EQ(a.Take().Lines, std::vector<std::string>{"354 go"});
}

}  // namespace
}  // namespace fervane::smtp
