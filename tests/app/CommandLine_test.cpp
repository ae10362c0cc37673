/*
 * Pins down how the program reads its arguments by running lists of them through ParseCommandLine
 * and comparing the fields of the result. An error comes back as text in that result, and the
 * tests only tell an empty text from a filled one. IsDeliverOnce is also tried alone, for the
 * blanks, control characters and capitals it lets pass.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace fervane::app {
namespace {

struct Row {
    const char* name;
    std::vector<std::string> args;
    bool deliverOnce;
    std::string home;
    bool headless;
    bool error;
};

TEST(CommandLine, Table)
{
    // The DEL row splits its literal because \x takes in each hex digit that follows, and d and e
    // are such digits. \x01 would be trimmed, \x7f is not, so the word does not match.
    const Row rows[] = {
        {"no arguments", {}, false, "", false, false},
        {"plain deliver_once", {"deliver_once"}, true, "", false, false},
        {"capitals with blanks", {"  DELIVER_ONCE \t"}, true, "", false, false},
        {"DEL is no control character to trim", {"\x01" "deliver_once\x7f"}, false, "", false, false},
        {"only the first argument counts", {"other", "deliver_once"}, false, "", false, false},
        {"later arguments ignored", {"deliver_once", "junk"}, true, "", false, false},
        {"options do not count as first", {"--home", "/h", "deliver_once"}, true, "/h", false, false},
        {"--home=", {"--home=/x", "--headless"}, false, "/x", true, false},
        {"--home without folder", {"--home"}, false, "", false, true},
        {"unknown option", {"--frobnicate"}, false, "", false, true},
        {"near miss", {"deliver-once"}, false, "", false, false},
    };
    for (const Row& row : rows) {
        const TCommandLine got = ParseCommandLine(row.args);
        EXPECT_EQ(got.deliverOnce, row.deliverOnce) << row.name;
        EXPECT_EQ(got.home, row.home) << row.name;
        EXPECT_EQ(got.headless, row.headless) << row.name;
        EXPECT_EQ(!got.error.empty(), row.error) << row.name;
    }
}

// --check goes with --home and --headless; with a delivery it makes no sense.
TEST(CommandLine, Check)
{
    // A refused combination still reports check as true, so the caller has to look at the error
    // first. With a single dash the word is neither an option nor an error.
    const struct {
        std::vector<std::string> args;
        bool check;
        bool error;
    } rows[] = {
        {{"--check"}, true, false},
        {{"--check", "--home", "/h", "--headless"}, true, false},
        {{"--check", "deliver_once"}, true, true},
        {{"deliver_once", "--check"}, true, true},
        {{"-check"}, false, false},
    };
    for (const auto& row : rows) {
        const TCommandLine got = ParseCommandLine(row.args);
        EXPECT_EQ(got.check, row.check) << row.args.front();
        EXPECT_EQ(!got.error.empty(), row.error) << row.args.back();
    }
    EXPECT_NE(UsageText().find("--check"), std::string::npos);
}

TEST(CommandLine, TrimsBlanksAndControlCharactersAtBothEnds)
{
    EXPECT_TRUE(IsDeliverOnce("\r\n deliver_ONCE\x1f "));
    EXPECT_FALSE(IsDeliverOnce("deliver_once!"));
    EXPECT_FALSE(IsDeliverOnce(""));
}

}  // namespace
}  // namespace fervane::app
