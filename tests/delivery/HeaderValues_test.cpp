/*
 * Checks how header values are picked out of a mail message, from the scanner fed with text up to
 * the readers that open a file. The scanner and the readers get the same text cut into pieces of
 * different sizes, because the place where a read happens to end must not change a value. Later
 * tests write a message into a temporary folder and read it back, then turn to files that cannot
 * be read, the header scope and a pipe that stays open.
 */
#include "delivery/HeaderValues.h"
#include "smtp/BlockFile.h"
#include "tests/fixtures/Unprivileged.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fervane::delivery {
namespace {

// The scanner over a whole text, then over the same text one byte at a time.
std::string ScanWhole(const std::string& text, const std::string& prefix)
{
    // Feed's result is not needed, as the whole text goes in at once. Finish has to come before
    // Value: a last line such as "Subject: last" has no line break to complete it.
    THeaderValueScanner scanner(prefix);
    scanner.Feed(text);
    scanner.Finish();
    return scanner.Value();
}

std::string ScanTrickled(const std::string& text, const std::string& prefix)
{
    THeaderValueScanner scanner(prefix);
    // A true result from Feed ends the loop and leaves the rest of the text out, so the value must
    // be settled by then. One byte per call also puts a cut inside each prefix and between CR and
    // LF.
    for (const char c : text)
        if (scanner.Feed(std::string_view(&c, 1)))
            break;
    scanner.Finish();
    return scanner.Value();
}

TEST(HeaderValues, LineValueByPrefix)
{
    // A row with a NUL gives its length: "To: a\0b\r\n" is 9 bytes, which a plain literal would
    // cut at the NUL. In the folded rows just the line break goes and the blank or tab stays, so
    // "Subject: a\n  b" gives "a  b" with both blanks.
    struct Row {
        const char* name;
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
        {"a folded line is unfolded", "Subject: =?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=\r\n\tc\r\nTo: t\r\n", "Subject:",
         "=?UTF-8?Q?a?= =?UTF-8?Q?b?=\tc"},
        {"folded, LF line ends, at the end", "Subject: a\n  b", "Subject:", "a  b"},
        {"the next line is not a continuation", "Subject: a\r\nX: b\r\n c\r\n", "Subject:", "a"},
        {"an overlong line keeps its beginning",
         "Subject: " + std::string(THeaderValueScanner::kMaxValue + 100, 'x') + "\r\nTo: t\r\n", "Subject:",
         std::string(THeaderValueScanner::kMaxValue - 1, 'x')},  // the blank counts, then is trimmed
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ScanWhole(row.text, row.prefix), row.value) << row.name << " (whole)";
        EXPECT_EQ(ScanTrickled(row.text, row.prefix), row.value) << row.name << " (trickled)";
    }
}

// AddressPart takes what stands between '<' and a '>' after it; with no '<' the whole trimmed
// value is the address if it holds an '@'. NamePart takes the text before '<', without the
// specials and trimmed. So "Bad >order< x@y" has no address, as no '>' follows its '<', and
// "Close> only@x" is all address and no name.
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
        std::ofstream out(path, std::ios::binary);
        // The empty line ends the header here, so the Date line written last belongs to the body.
        // It is found because the default scope goes on through the whole file.
        out << "From: a@x\r\nSubject: first\r\n\r\n";
        // A body far larger than one read block, the line sought at its end.
        const std::string line(998, 'b');
        // 998 bytes and a CR LF, 200 times: 200,000 bytes have to be read through before the Date
        // line turns up.
        for (int i = 0; i < 200; ++i)
            out << line << "\r\n";
        out << "Date: at the end\r\n";
    }
    EXPECT_EQ(ReadHeaderValue(path, "Subject:"), "first");
    EXPECT_EQ(ReadHeaderValue(path, "Date:"), "at the end");
    EXPECT_EQ(ReadHeaderValue(path, "To:"), "");
    EXPECT_EQ(ReadHeaderValue(dir.path().toStdString() + "/missing.eml", "From:"), "");
    EXPECT_EQ(ReadHeaderValue(dir.path().toStdString(), "From:"), "") << "a folder reads as nothing";
    // Set to the opposite of what is expected, so that the check below fails if the call does not
    // write the flag.
    bool readable = false;
    EXPECT_EQ(ReadHeaderValues(path, {"Subject:"}, kHeaderReadBlock, &readable).front(), "first");
    EXPECT_TRUE(readable);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // Root may read a file whatever its mode, so this check goes through AsUnprivileged. The
    // lambda gives a failure text unless no value came back and the flag, preset to true, was
    // cleared.
    EXPECT_EQ(fervane::test::AsUnprivileged({dir.path().toStdString(), path},
                                            [&]() -> std::string {
                                                bool got = true;
                                                const std::string value =
                                                    ReadHeaderValues(path, {"Subject:"}, kHeaderReadBlock, &got)
                                                        .front();
                                                if (!value.empty() || got)
                                                    return "an unreadable file read as \"" + value + "\"";
                                                return "";
                                            }),
              "");
}

// Several prefixes in one pass over a file, read in blocks of many sizes:
// each value is the one the prefix alone gives.
TEST(HeaderValues, SeveralPrefixesInOnePass)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/m.eml";
    const std::string longLine(THeaderValueScanner::kMaxValue + 100, 'x');
    // Values stand in the order the prefixes are asked for, not in that of the file. One line can
    // answer several prefixes: with "To: t" and "To: u" in the file, "To:" gives "t", "To" gives
    // ": t", and "To: u" matches the whole second line, which leaves nothing as its value.
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string_view, std::string>> values;  // prefix, value
    } const rows[] = {
        {"all in the header, asked in another order",
         "From: \"A\" <a@x>\r\nTo: t@y\r\nSubject: s\r\nDate: d\r\n\r\nTo: body\r\n",
         {{"Date:", "d"}, {"To:", "t@y"}, {"From:", "\"A\" <a@x>"}, {"Subject:", "s"}}},
        {"one only in the body, one missing", "From: a@x\r\nTo: t@y\r\n\r\nSubject: in the body\r\nend",
         {{"To:", "t@y"}, {"From:", "a@x"}, {"Subject:", "in the body"}, {"Date:", ""}}},
        {"none there", "Received: x\r\nTO: caps\r\nReply-To: r@x\r\n\r\nbody\r\n",
         {{"To:", ""}, {"From:", ""}, {"Subject:", ""}}},
        {"CR LF and LF mixed, the last line without a break", "To: t\nFrom: f\r\nSubject:\r\nDate: last",
         {{"To:", "t"}, {"From:", "f"}, {"Subject:", ""}, {"Date:", "last"}}},
        {"a line longer than the limit, the others behind it",
         "Subject: " + longLine + "\r\nTo: t\r\nFrom: f\r\n",
         {{"Subject:", std::string(THeaderValueScanner::kMaxValue - 1, 'x')}, {"To:", "t"}, {"From:", "f"}}},
        {"a long line that matches nothing", longLine + "\r\nTo: t\r\n", {{"To:", "t"}, {"From:", ""}}},
        {"one prefix the start of another", "To: t\r\nTo: u\r\n", {{"To:", "t"}, {"To: u", ""}, {"To", ": t"}}},
        {"the same prefix twice", "Subject: s\r\n", {{"Subject:", "s"}, {"Subject:", "s"}}},
        {"empty file", "", {{"To:", ""}, {"From:", ""}}},
    };
    for (const Row& row : rows) {
        {
            // The inner block closes the stream, so that all the bytes are in the file before it
            // is read back.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << row.text;
        }
        std::vector<std::string_view> prefixes;
        std::vector<std::string> expected;
        for (const auto& [prefix, value] : row.values) {
            prefixes.push_back(prefix);
            expected.push_back(value);
            EXPECT_EQ(ReadHeaderValue(path, prefix), value) << row.name << ": " << prefix << " alone";
        }
        // The same from an open file, read by position: a read before
        // (the content's own pass) does not move where the scan begins.
        smtp::TBlockFile file;
        ASSERT_TRUE(file.Open(path));
        char skipped[4];
        file.Read(skipped, sizeof skipped);
        // Blocks of 1 and 3 bytes cut through prefixes and CR LF pairs. The open file is scanned
        // once for each size on the same object, so each call has to begin at the start by itself.
        for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{64}, kHeaderReadBlock}) {
            EXPECT_EQ(ReadHeaderValues(path, prefixes, block), expected) << row.name << ", blocks of " << block;
            EXPECT_EQ(ReadHeaderValues(file, prefixes, block), expected) << row.name << ", open, blocks of " << block;
        }
    }
    // A file that cannot be read still gives one value per prefix, so the result can be indexed in
    // the order asked.
    const std::vector<std::string> none{"", ""};
    EXPECT_EQ(ReadHeaderValues(dir.path().toStdString() + "/missing.eml", {"To:", "From:"}), none);
    EXPECT_EQ(ReadHeaderValues(dir.path().toStdString(), {"To:", "From:"}), none) << "a folder reads as nothing";
    EXPECT_TRUE(ReadHeaderValues(path, {}).empty());
}

// Read with the header scope, a value is taken from the header only: the
// search ends at the first empty line, whatever the size of the reads.
TEST(HeaderValues, HeaderScopeEndsAtTheFirstEmptyLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/m.eml";
    struct Row {
        const char* name;
        std::string text;
        std::string whole;   // the value of "Date:" in the whole file
        std::string header;  // in the header
    } const rows[] = {
        {"only in the body", "From: a\r\n\r\nDate: body\r\n", "body", ""},
        {"only in the body, LF line ends", "From: a\n\nDate: body\n", "body", ""},
        {"the header's last line", "From: a\r\nDate: d\r\n\r\nDate: body\r\n", "d", "d"},
        {"the header's last line, LF line ends", "Date: d\n\nDate: body\n", "d", "d"},
        {"folded", "Date: Tue,\r\n 1 Dec\r\n\r\nDate: body", "Tue, 1 Dec", "Tue, 1 Dec"},
        {"no body and no line end", "From: a\r\nDate: d", "d", "d"},
        {"no header at all", "\r\nDate: body\r\n", "body", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << row.text;
        for (const std::size_t block : {std::size_t{1}, std::size_t{3}, kHeaderReadBlock}) {
            bool readable = false;
            EXPECT_EQ(ReadHeaderValues(path, {"From:", "Date:"}, block, &readable, THeaderScope::Header)[1],
                      row.header)
                << "blocks of " << block;
            // A header without a Date line still counts as readable: the flag tells a missing
            // value from a file that could not be read.
            EXPECT_TRUE(readable);
            EXPECT_EQ(ReadHeaderValues(path, {"From:", "Date:"}, block)[1], row.whole) << "blocks of " << block;
        }
    }
}

// Once every prefix has its line nothing more is read: the header of a
// message that never ends (a pipe whose writer waits) gives its values.
TEST(HeaderValues, SeveralPrefixesStopReadingOnceAllAreFound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::promise<void> read;
    bool returnedBeforeEnd = false;
    std::thread writer([&] {
        // Opening a pipe for writing waits until the other side opens it for reading, so this has
        // to run in a thread of its own beside ReadHeaderValues.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const std::string header = "From: f\r\nSubject: s\r\nTo: t\r\n\r\n";
        [[maybe_unused]] const ssize_t wrote = ::write(fd, header.data(), header.size());
        // The pipe stays open (no end of file) until the values are back, or
        // for at most 30 s if the reader waits for more.
        returnedBeforeEnd = read.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        ::close(fd);
    });
    // No header scope is passed, so the empty line does not end this search; it has to end because
    // all three lines were seen.
    const auto values = ReadHeaderValues(path, {"To:", "From:", "Subject:"});
    // Must come before the join, as the writer waits for it for up to 30 s. After the join the
    // writer's store to returnedBeforeEnd can be read here without a lock.
    read.set_value();
    writer.join();
    EXPECT_EQ(values, (std::vector<std::string>{"t", "f", "s"}));
    EXPECT_TRUE(returnedBeforeEnd) << "the read waited for the end of the file";
}

}  // namespace
}  // namespace fervane::delivery
