// Header words, quoted-printable and base64 decoding.
#include "pop3/HeaderDecode.h"

#include <gtest/gtest.h>

using namespace fervane::pop3;

// An encoded word is replaced only when its charset, encoding letter and closing ?= are all there;
// otherwise the text comes back unchanged. Blanks between two adjacent encoded words vanish, so
// "a" and "b" give "ab", but any other text between them keeps its blanks. An unknown charset
// still has its escapes undone, and the raw byte E9 passes through unconverted.
TEST(DecodeHeaderWords, Table)
{
    const std::pair<const char*, const char*> rows[] = {
        {"=?ISO-8859-1?Q?Caf=E9_au_lait?=", "Caf\xC3\xA9 au lait"},
        {"=?iso-8859-1?q?Caf=E9?=", "Caf\xC3\xA9"},
        {"=?UTF-8?B?Q2Fmw6k=?=", "Caf\xC3\xA9"},
        {"=?utf-8?b?Q2Fmw6k=?= au lait", "Caf\xC3\xA9 au lait"},
        {"Re: =?UTF-8?Q?a?= =?UTF-8?Q?b?= end", "Re: ab end"},
        {"=?UTF-8?Q?a?= and =?UTF-8?Q?b?=", "a and b"},
        {"=?x-unknown-set?Q?caf=E9?=", "caf\xE9"},
        {"plain text", "plain text"},
        {"half =? open", "half =? open"},
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"=?UTF-8?Q?no end", "=?UTF-8?Q?no end"},
        {"=??Q?abc?=", "=??Q?abc?="},
        {"", ""},
    };
    for (auto [in, out] : rows)
        EXPECT_EQ(DecodeHeaderWords(in), out) << in;
}

TEST(DecodeQuotedLine, SoftBreaksAndEscapes)
{
    // One decoder serves all the lines, because a soft break leaves text waiting inside it for the
    // next call.
    TQuotedLineDecoder d;
    std::string line = "abc=";
    // False means that no line is ready yet: "abc" is held back and comes out in front of the next
    // line.
    EXPECT_FALSE(d.DecodeQuotedLine(line));
    line = "def=3D=41";
    EXPECT_TRUE(d.DecodeQuotedLine(line));
    EXPECT_EQ(line, "abcdef=A");
    // G1 is not hexadecimal and =4 is cut short, so both stay as they stand.
    line = "bad =G1 and cut =4";
    EXPECT_TRUE(d.DecodeQuotedLine(line));
    EXPECT_EQ(line, "bad =G1 and cut =4");
    line = "lower =e9";
    EXPECT_TRUE(d.DecodeQuotedLine(line));
    EXPECT_EQ(line, "lower \xE9");
}

TEST(DecodeBase64Line, Table)
{
    const std::pair<const char*, std::string> rows[] = {
        {"TWFu", "Man"}, {"TWE=", "Ma"}, {"TQ==", "M"}, {"TWFuTWE=", "ManMa"},
        {"TWFuTW", "Man"},  // a short tail is dropped
        {"TW Fu", "Man"},   // characters outside the alphabet are skipped
        {"====", ""}, {"", ""},
    };
    for (auto [in, out] : rows) {
        // A fresh string for each row keeps one row's output out of the next.
        std::string got;
        DecodeBase64Line(in, got);
        EXPECT_EQ(got, out) << in;
    }
}

TEST(HeaderValue, NameMatching)
{
    std::string v;
    EXPECT_TRUE(HeaderValue("subject: hello", "Subject: ", v));
    EXPECT_EQ(v, "hello");
    // The old value shows that a failed match leaves the output alone. The name is matched with
    // its colon and blank, so "Subject:hello" fails.
    v = "kept";
    EXPECT_FALSE(HeaderValue("Subject:hello", "Subject: ", v));
    EXPECT_EQ(v, "kept");
    EXPECT_EQ(QuotedParameter("attachment; filename=\"a.bin\"", "filename"), "a.bin");
    EXPECT_EQ(QuotedParameter("multipart/mixed; BOUNDARY=abc; x=1", "boundary"), "abc");
    // The name must match whole: "name" is not found inside "filename".
    EXPECT_EQ(QuotedParameter("application/x; filename=\"f\"", "name"), "");
    EXPECT_EQ(QuotedParameter("a; name=\"open", "name"), "open");
    EXPECT_EQ(QuotedParameter("text/plain", "name"), "");
}
