/*
 * Checks LogSafe against a table of exact results: line breaks and tabs turn into blanks, other
 * control characters into question marks, and the remaining text stays as it is.
 */
#include "support/host/LogText.h"

#include <gtest/gtest.h>

namespace fervane::host {
namespace {

TEST(LogSafe, ControlCharactersAreReplaced)
{
    struct Row {
        std::string in, out;
    };
    // The NUL row passes its length, 8, because a string made from the bare literal would end at
    // the zero byte.
    const Row rows[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a\r\nb", "a b"},  // one blank for the pair
        {"a\rb\nc\td", "a b c d"},
        {"a\r\n\r\nb", "a  b"},
        {"\x1b[31mred\x1b[0m", "?[31mred?[0m"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"\x01\x07\x08\x0b\x0c\x1f\x7f", "???????"},
        {"C1 \xc2\x9b" "2J \xc2\x85.", "C1 ?2J ?."},                       // CSI and NEL in UTF-8
        {"Gr\xc3\xbc\xc3\x9f" "e \xc2\xa0\xe2\x82\xac", "Gr\xc3\xbc\xc3\x9f" "e \xc2\xa0\xe2\x82\xac"},  // kept
        {"trailing \xc2", "trailing \xc2"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LogSafe(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace fervane::host
