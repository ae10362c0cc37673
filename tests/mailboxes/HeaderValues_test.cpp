/*
 * Checks how header values are found in message text and how a From value is split into address
 * and name. The scanner is run through two helpers, once with the text in one piece and once byte
 * by byte, and both must agree for each row of the table. AddressPart, NamePart and StripSpecials
 * are tested on plain strings, and ReadHeaderValue on a real file larger than a read block. In
 * these tests a missing value and a file that cannot be read both come back as an empty string.
 */
#include "mailboxes/HeaderValues.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fervane::mailboxes {
namespace {

// The scanner over a whole text, then over the same text one byte at a time.
std::string ScanWhole(const std::string& text, const std::string& prefix)
{
    THeaderValueScanner scanner(prefix);
    // The result of Feed is not needed here, as there is no further input to hold back. Finish
    // tells the scanner that the text has ended, which matters for a last line such as "Subject:
    // last" with no line break after it.
    scanner.Feed(text);
    scanner.Finish();
    return scanner.Value();
}

std::string ScanTrickled(const std::string& text, const std::string& prefix)
{
    // Feeding single bytes puts a block boundary at each position: inside the prefix, between CR
    // and LF, and inside the blanks to be trimmed. The view points at the loop variable, which is
    // gone after the iteration, so the scanner has to copy what it keeps. A true result from Feed
    // ends the input early, and the value must still be the same.
    THeaderValueScanner scanner(prefix);
    for (const char c : text)
        if (scanner.Feed(std::string_view(&c, 1)))
            break;
    scanner.Finish();
    return scanner.Value();
}

TEST(HeaderValues, LineValueByPrefix)
{
    struct Row {
        const char* name;
        // Text and value are std::string because one row holds a NUL. Its length of 9 is given
        // explicitly, as a plain literal would end after "To: a".
        std::string text;
        const char* prefix;
        std::string value;
    } const rows[] = {
        {"first matching line", "From: a@x\r\nTo: b@y\r\nTo: c@z\r\n", "To:", "b@y"},
        {"blanks and tabs around the value trimmed", "To: \t b@y \t \r\n", "To:", "b@y"},
        {"capital TO: is not To:", "TO: b@y\r\nSubject: s\r\n", "To:", ""},
        {"prefix only at the start of a line", "Reply-To: r@x\r\nX: To: q\r\n", "To:", ""},
        {"the body is searched too", "From: a@x\r\n\r\nTo: body@y\r\n", "To:", "body@y"},
        {"no line matches", "From: a@x\r\n\r\nbody\r\n", "Subject:", ""},
        {"empty value", "Subject:\r\nTo: b@y\r\n", "Subject:", ""},
        {"last line without a line break", "From: a@x\r\nSubject: last", "Subject:", "last"},
        {"LF line ends", "From: a@x\nSubject: lf\nTo: t\n", "Subject:", "lf"},
        {"a partial prefix on a short line", "To\r\nTo:\r\n", "To:", ""},
        {"a partial prefix then the real line", "Sub\r\nSubject: s\r\n", "Subject:", "s"},
        {"8-bit bytes kept", "Subject: caf\xc3\xa9 \r\n", "Subject:", "caf\xc3\xa9"},
        {"no blank after the colon", "Date:Tue, 21 Dec 1999\r\n", "Date:", "Tue, 21 Dec 1999"},
        {"empty text", "", "To:", ""},
        {"empty lines before", "\r\n\r\n\nTo: x@y\r\n", "To:", "x@y"},
        {"NUL inside the value kept", std::string("To: a\0b\r\n", 9), "To:", std::string("a\0b", 3)},
        {"an overlong line keeps its beginning",
         "Subject: " + std::string(THeaderValueScanner::kMaxValue + 100, 'x') + "\r\nTo: t\r\n", "Subject:",
         std::string(THeaderValueScanner::kMaxValue - 1, 'x')},  // the blank counts, then is trimmed
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ScanWhole(row.text, row.prefix), row.value) << row.name << " (whole)";
        EXPECT_EQ(ScanTrickled(row.text, row.prefix), row.value) << row.name << " (trickled)";
    }
}

TEST(HeaderValues, FromValueParts)
{
    struct Row {
        const char* value;
        const char* address;
        const char* name;
    } const rows[] = {
        {"", "", ""},
        {"\"John Smith\" <john@example.org>", "john@example.org", "John Smith"},
        {"John Smith <john@example.org>", "john@example.org", "John Smith"},
        {"john@example.org", "john@example.org", ""},
        {"  john@example.org  ", "john@example.org", ""},
        {"<john@example.org>", "john@example.org", ""},
        {"< john@example.org >", "john@example.org", ""},
        {"John Smith", "", "John Smith"},
        {"'O'Brien (Sales): [x]/\\ <ob@x.org>", "ob@x.org", "OBrien Sales x"},
        {"Bad >order< x@y", "", "Bad >order"},
        {"Open <only", "", "Open"},
        {"Close> only@x", "Close> only@x", ""},
        {"john@example.org (John)", "john@example.org (John)", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AddressPart(row.value), row.address) << row.value;
        EXPECT_EQ(NamePart(row.value), row.name) << row.value;
    }
    EXPECT_EQ(StripSpecials("a\"b'c(d)e/f:g[h]i\\j"), "abcdefghij");
    EXPECT_EQ(StripSpecials("<x@y>, ;"), "<x@y>, ;") << "only the nine characters go";
}

TEST(HeaderValues, ReadsTheFileInBlocks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/m.eml";
    {
        // The stream lives in a block of its own, so its destructor flushes and closes the file
        // before the reads below. The body comes to 200 lines of 1000 bytes with their line ends,
        // 200,000 bytes in all.
        std::ofstream out(path, std::ios::binary);
        out << "From: a@x\r\nSubject: first\r\n\r\n";
        // A body far larger than one read block, the line sought at its end.
        const std::string line(998, 'b');
        for (int i = 0; i < 200; ++i)
            out << line << "\r\n";
        out << "Date: at the end\r\n";
    }
    EXPECT_EQ(ReadHeaderValue(path, "Subject:"), "first");
    EXPECT_EQ(ReadHeaderValue(path, "Date:"), "at the end");
    EXPECT_EQ(ReadHeaderValue(path, "To:"), "");
    EXPECT_EQ(ReadHeaderValue(dir.path().toStdString() + "/missing.eml", "From:"), "");
    EXPECT_EQ(ReadHeaderValue(dir.path().toStdString(), "From:"), "") << "a folder reads as nothing";
    // Root may read a file whatever its mode, so the unreadable case would fail for that user and
    // is left out.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        EXPECT_EQ(ReadHeaderValue(path, "Subject:"), "") << "unreadable";
    }
}

}  // namespace
}  // namespace fervane::mailboxes
