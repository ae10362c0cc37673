// The log lines of a message fetched and sent.
#include "delivery/MessageLines.h"

#include <gtest/gtest.h>

namespace fervane::delivery {
namespace {

TEST(MessageLines, SizeInWords)
{
    const std::pair<long long, const char*> rows[] = {
        {-5, "0 bytes"},       {0, "0 bytes"},      {1, "1 byte"},         {1023, "1023 bytes"}, {1024, "1 KB"},
        {1025, "2 KB"},        {12 * 1024, "12 KB"}, {1024 * 1024 - 1, "1024 KB"}, {1024 * 1024, "1.0 MB"},
        {3565158, "3.4 MB"},
    };
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(MessageLines, FetchedAndSent)
{
    EXPECT_EQ(FetchedLine("Re: lunch", 12 * 1024), "Fetched: \"Re: lunch\" (12 KB)");
    // The header's encoded words are decoded; no subject is said so.
    EXPECT_EQ(FetchedLine("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", 300), "Fetched: \"Grüße\" (300 bytes)");
    EXPECT_EQ(FetchedLine("", 10), "Fetched: (no subject) (10 bytes)");
    EXPECT_EQ(SentLine("Re: lunch", 12 * 1024, {"a@example.org"}), "Sent: \"Re: lunch\" (12 KB) to a@example.org");
    EXPECT_EQ(SentLine("x", 2048, {"a@example.org", "b@example.org"}),
              "Sent: \"x\" (2 KB) to a@example.org, b@example.org");
    // A subject sent is decoded already: it is not decoded twice.
    EXPECT_EQ(SentLine("=?UTF-8?Q?x?=", 5, {}), "Sent: \"=?UTF-8?Q?x?=\" (5 bytes)");
}

}  // namespace
}  // namespace fervane::delivery
