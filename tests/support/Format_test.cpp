/*
 * Compares the text formatter and the settings' integer parser with exact expected results; a
 * failed parser row prints its input text.
 */
#include "support/host/Convert.h"
#include "support/host/Format.h"

#include <gtest/gtest.h>

namespace fervane::host {
namespace {

TEST(Format, Directives)
{
    EXPECT_EQ(Format("Modify %s", {"u - pop"}), "Modify u - pop");
    EXPECT_EQ(Format("%d messages, code %x", {12, 255}), "12 messages, code FF");
    // A negative number is shown as its 32-bit two's complement pattern, so -1 gives eight F
    // digits and no sign.
    EXPECT_EQ(Format("%x", {-1}), "FFFFFFFF");
    EXPECT_EQ(Format("100%% of %s", {"x"}), "100% of x");
    // A translated text with a directive too many or of another kind does no harm.
    EXPECT_EQ(Format("Unable to open message \"%s\" %s !", {"a.eml"}), "Unable to open message \"a.eml\" %s !");
    // %q takes no argument, so "t" is still there for the %s after it.
    EXPECT_EQ(Format("%q %s%", {"t"}), "%q t%");
    EXPECT_EQ(Format("%d", {"text"}), "text");
}

TEST(Convert, IntegerConversionOfSettings)
{
    // Leading blanks pass and trailing ones fail. Hexadecimal may fill all 32 bits, so $FFFFFFFF
    // gives -1, while decimal 2147483648 is refused.
    struct Row { const char* text; bool ok; int value; } rows[] = {
        {"25", true, 25}, {"  25", true, 25}, {"25 ", false, 0}, {"-7", true, -7}, {"+7", true, 7},
        {"$1A", true, 26}, {"0x1A", true, 26}, {"$FFFFFFFF", true, -1}, {"65535", true, 65535},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
        {"", false, 0}, {"$", false, 0}, {"abc", false, 0}, {"12a", false, 0}, {"$100000000", false, 0},
    };
    for (const Row& row : rows) {
        std::int32_t value = 0;
        EXPECT_EQ(TryStrToInt(row.text, value), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
}

}  // namespace
}  // namespace fervane::host
