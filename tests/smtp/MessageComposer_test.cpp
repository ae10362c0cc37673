// Composition of outgoing messages and the sending of stored message files,
// against a sink that records what would go into DATA.
#include "smtp/BlockFile.h"
#include "smtp/ContentEncoders.h"
#include "smtp/DataWriter.h"
#include "smtp/MessageComposer.h"
#include "smtp/MessageFields.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fervane::smtp {
namespace {

const std::string B(kBoundary);

// Records content as sent (the raw content, and its transmission form) and
// every notice; can turn "aborted" after a number of content pieces.
class RecordingSink final : public TContentSink {
public:
    std::string content;
    std::string wire;
    std::vector<std::pair<SendMailInfo, std::string>> notices;
    std::vector<std::string> errors;
    std::vector<std::string> feed;  // pieces handed out by FeedData
    int abortAfter = -1;
    int pieces = 0;

    // The default of -1 switches the limit off. FailContent sets it to 0, which pieces has already
    // reached, so a failed message counts as aborted from then on.
    bool Aborted() const override { return abortAfter >= 0 && pieces >= abortAfter; }
    void SendContent(std::string_view c) override
    {
        // Content offered after the abort is neither kept nor counted, so pieces stops exactly at
        // abortAfter.
        if (Aborted())
            return;
        ++pieces;
        content.append(c);
        writer.Write(c);
    }
    void Notice(SendMailInfo info, const std::string& addinfo) override { notices.emplace_back(info, addinfo); }
    void FailContent(SendMailError, const std::string& text) override { errors.push_back(text); abortAfter = 0; }
    bool FeedData(std::string& data) override
    {
        // Both paths return true, so the caller can tell the end only by data, which is left here
        // as it was passed in.
        if (feed.empty())
            return true;  // a feeder that has nothing more
        data = feed.front();
        feed.erase(feed.begin());
        return true;
    }
    std::vector<std::string> noticesOf(SendMailInfo info) const
    {
        std::vector<std::string> out;
        for (const auto& [i, a] : notices)
            if (i == info)
                out.push_back(a);
        return out;
    }

private:
    TDataWriter writer{wire};
};

// The content with the values of its Date: and Message-ID: lines replaced by
// "*", once each is checked for its form.
std::string Masked(std::string content)
{
    // Matches a whole line with the CR LF on both sides. A day below 10 must come without a
    // leading zero: "5 Jan" matches, "05 Jan" does not.
    static const std::regex date(R"(\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-3]?[0-9] )"
                                 R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 20[0-9]{2} )"
                                 R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}\r\n)");
    static const std::regex id(R"(\r\nMessage-ID: <[0-9a-f]+\.[0-9a-f]+\.[0-9]+\.[0-9a-f]{16}@[A-Za-z0-9.-]+>\r\n)");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(content, m, date)) << content;
    // After a failed search m is empty and the content stays unmasked, so the caller's comparison
    // fails too. The replacement puts back both CR LFs, as the Message-ID pattern needs the one
    // that ends the Date: line.
    if (!m.empty())
        content.replace(m.position(0), m.length(0), "\r\nDate: *\r\n");
    // A replacement invalidates the iterators held in m, so m has to be filled by a new search
    // before it is used again.
    EXPECT_TRUE(std::regex_search(content, m, id)) << content;
    if (!m.empty())
        content.replace(m.position(0), m.length(0), "\r\nMessage-ID: *\r\n");
    return content;
}

class Composer : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.path().toStdString() + "/" + name;
        // The temporary stream is closed at the end of the statement, so the bytes are written
        // before the path is returned. Binary mode keeps CR and LF as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TMessageFields plain()
    {
        TMessageFields f;
        f.FROM_Name = "F";
        f.FROM_Address = "a@x";
        f.ListTo = {"r@y"};
        f.Subject = "S";
        f.MailText = {"L1", "L2"};
        return f;
    }
};

TEST_F(Composer, PlainMessage)
{
    RecordingSink sink;
    ComposeMessage(plain(), sink);
    EXPECT_EQ(Masked(sink.content),
              "From: F <a@x>\r\nTo: r@y\r\nSubject: S\r\nDate: *\r\nMessage-ID: *\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\nL1\r\nL2\r\n\r\n");
    // The size counts the lines with their breaks, 4 bytes for L1 and 4 for L2; the further CR LF
    // that closes the body is not in it.
    EXPECT_EQ(sink.noticesOf(SendMailInfo::Text_Size), std::vector<std::string>{"8"});
    // Each message has an identifier of its own.
    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        RecordingSink again;
        ComposeMessage(plain(), again);
        const auto at = again.content.find("Message-ID: ");
        ids.insert(again.content.substr(at, again.content.find("\r\n", at) - at));
    }
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(Composer, HeaderLinesForNamesCcAndExtraHeaders)
{
    auto f = plain();
    f.FROM_Name.clear();
    f.Subject.clear();
    // An entry is "address|name": the name moves in front of the address, as an encoded word if it
    // is not ASCII, and an empty name leaves the bare address.
    f.ListTo = {"r@y|Bob", "s@y|Jos\xC3\xA9", "t@y|"};
    f.Listcc = {"c@y", "d@y|Dee"};
    f.ListBcc = {"hidden@y"};
    f.Headers = {"X-Mailer: Fervane", "X-Raw"};
    RecordingSink sink;
    ComposeMessage(f, sink);
    const std::string head = sink.content.substr(0, sink.content.find("\r\n\r\n") + 4);
    // Without a name From: keeps the angle brackets, while To: and Cc: give the bare address. The
    // empty subject yields no Subject: line, and the Bcc address must not show up.
    EXPECT_EQ(Masked(head),
              "From: <a@x>\r\nTo: Bob <r@y>, =?UTF-8?Q?Jos=C3=A9?= <s@y>, t@y\r\n"
              "Cc: c@y, Dee <d@y>\r\nDate: *\r\nMessage-ID: *\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"us-ascii\"\r\nX-Mailer: Fervane\r\nX-Raw\r\n\r\n");

    // The From: address of a notification differs from its empty envelope sender.
    f.FROM_Name = "Fervane v1.0";
    f.FROM_Address.clear();
    f.FROM_Header_Address = "pm@example.test";
    RecordingSink warning;
    ComposeMessage(f, warning);
    // The name is quoted because of its dot, which an unquoted display name may not contain; "Bob"
    // above needs no quotes.
    EXPECT_TRUE(warning.content.starts_with("From: \"Fervane v1.0\" <pm@example.test>\r\n")) << warning.content;

    // Many recipients and a long subject: one To: line, folded; no header
    // line over 76 characters.
    f.ListTo.clear();
    for (int i = 0; i < 30; ++i)
        f.ListTo.push_back("user" + std::to_string(i) + "@example.test|User " + std::to_string(i));
    f.Subject.clear();
    // Adds five characters at a time, so 223 rounds give 1115 characters, ending in a space that
    // must not be left at the end of a line.
    while (f.Subject.size() < 1111)
        f.Subject += "word ";
    RecordingSink many;
    ComposeMessage(f, many);
    const std::string manyHead = many.content.substr(0, many.content.find("\r\n\r\n"));
    int toLines = 0;
    for (std::size_t at = 0, end; at < manyHead.size(); at = end + 2) {
        end = std::min(manyHead.find("\r\n", at), manyHead.size());
        const std::string line = manyHead.substr(at, end - at);
        EXPECT_LE(line.size(), 76u) << line;
        EXPECT_FALSE(line.ends_with(" ")) << line;
        toLines += line.starts_with("To:") ? 1 : 0;
    }
    EXPECT_EQ(toLines, 1);
    // "To: " and the first two recipients with their commas take 61 characters; a third would
    // bring the line to 90, so these two share the line before the first fold.
    EXPECT_NE(manyHead.find("User 0 <user0@example.test>, User 1 <user1@example.test>,"), std::string::npos);
}

TEST_F(Composer, BodyEncodingAndCharset)
{
    // A tab alone is enough for quoted-printable, though the charset stays us-ascii; a character
    // outside ASCII also changes the charset to utf-8. An attachment makes no difference to
    // either.
    struct Row { const char* name; std::vector<std::string> text; bool attach; const char* charset; bool qp; };
    const Row rows[] = {
        {"ascii", {"plain"}, false, "us-ascii", false},
        {"tab single part", {"a\tb"}, false, "us-ascii", true},
        {"tab multipart", {"a\tb"}, true, "us-ascii", true},
        {"utf-8 single part", {"caf\xC3\xA9"}, false, "utf-8", true},
        {"utf-8 multipart", {"caf\xC3\xA9"}, true, "utf-8", true},
    };
    for (const auto& row : rows) {
        auto f = plain();
        f.MailText = row.text;
        if (row.attach)
            f.Attachments = {file("a.bin", "xyz")};
        RecordingSink sink;
        ComposeMessage(f, sink);
        const std::string type = std::string("Content-Type: text/plain; charset=\"") + row.charset + "\"\r\n";
        EXPECT_NE(sink.content.find(type), std::string::npos) << row.name;
        const bool hasQp = sink.content.find("Content-Transfer-Encoding: quoted-printable\r\n") != std::string::npos;
        EXPECT_EQ(hasQp, row.qp) << row.name;
        if (row.qp) {
            // The expected body comes from the encoder itself, so the check is that the composer
            // puts the whole text through it, line breaks included, and ends the result with CR
            // LF.
            TQuotedPrintableEncoder qp;
            std::string body;
            for (const auto& l : row.text)
                body += l + "\r\n";
            EXPECT_NE(sink.content.find("\r\n\r\n" + qp.Encode(body) + qp.Finish() + "\r\n"), std::string::npos) << row.name;
        }
    }
}

TEST_F(Composer, MultipartWithFedDataAndAttachments)
{
    auto f = plain();
    const std::string bytes(60, '\x01');
    // The missing file leaves no part in the message, and the attachment after it is still sent.
    // The 60 bytes of the other fill one base64 line of 57 bytes (76 characters) and leave 3 for a
    // second.
    f.Attachments = {dir.path().toStdString() + "/missing.bin", file("data.bin", bytes)};
    RecordingSink sink;
    sink.feed = {"fed one\r\n", ".fed two\r\n"};
    ComposeMessage(f, sink);
    EXPECT_EQ(Masked(sink.content),
              "From: F <a@x>\r\nTo: r@y\r\nSubject: S\r\nDate: *\r\nMessage-ID: *\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"" + B + "\"\r\n\r\n"
              "--" + B + "\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n"
              "fed one\r\n.fed two\r\nL1\r\nL2\r\n\r\n"
              "--" + B + "\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" +
              Base64(bytes.substr(0, 57)) + "\r\n" + Base64(bytes.substr(57)) + "\r\n"
              "--" + B + "--\r\n\r\n");
    // Fed data is dot-stuffed on the wire like everything else.
    EXPECT_NE(sink.wire.find("\r\n..fed two\r\n"), std::string::npos);
    // The first two are running totals of the fed bytes, 9 and then 9 + 10; the 8 is the size of
    // MailText alone.
    EXPECT_EQ(sink.noticesOf(SendMailInfo::Sending_Message), (std::vector<std::string>{"9", "19", "8"}));
    EXPECT_EQ(sink.noticesOf(SendMailInfo::Attachment_Failed), std::vector<std::string>{f.Attachments[0]});
    EXPECT_EQ(sink.noticesOf(SendMailInfo::Sending_Attachment), f.Attachments);
    EXPECT_EQ(sink.noticesOf(SendMailInfo::Attachment_Size), std::vector<std::string>{"60"});
    // A running total again, one notice for each base64 line: 57, then 57 + 3.
    EXPECT_EQ(sink.noticesOf(SendMailInfo::Attachment_Bytes), (std::vector<std::string>{"57", "60"}));
}

// A file that is a message in 7bit form is attached as message/rfc822 with
// its bytes as they are; anything a message part cannot carry that way goes
// in base64.
TEST_F(Composer, CleanMessagesAreAttachedAsMessages)
{
    // A line of 998 octets is the longest that may go as 7bit; a row below has one octet more and
    // is refused that form.
    const std::string clean = "From: a@x\r\nSubject: s\r\n\r\n.dot line\r\n" + std::string(998, 'l') + "\r\nend";
    struct Row { const char* name; std::string bytes; bool asMessage; };
    // The boundary row matters because a reader would take that line for the start of another
    // part. Base64 has no hyphen in its alphabet, so the encoded file cannot contain such a line.
    const Row rows[] = {
        {"clean, last line without a break", clean, true},
        {"clean, ending in CR LF", "From: a@x\r\n\r\nbody\r\n", true},
        {"an 8-bit byte", "From: a@x\r\n\r\ncaf\xC3\xA9\r\n", false},
        {"a line of 999 octets", "From: a@x\r\n\r\n" + std::string(999, 'l') + "\r\n", false},
        {"a bare LF", "From: a@x\n\nbody\n", false},
        {"a bare CR", "From: a@x\r\n\r\nbo\rdy\r\n", false},
        {"a NUL", std::string("From: a@x\r\n\r\nb\0dy\r\n", 20), false},
        {"our boundary inside", "From: a@x\r\n\r\n--" + B + "\r\nx\r\n", false},
        {"no header field first", "just text\r\n", false},
        {"empty", "", false},
    };
    for (const auto& row : rows) {
        auto f = plain();
        f.Attachments = {file("m.eml", row.bytes)};
        RecordingSink sink;
        ComposeMessage(f, sink);
        const std::string head = "--" + B + "\r\nContent-Type: message/rfc822\r\nContent-Transfer-Encoding: 7bit\r\n"
                                 "Content-Disposition: attachment; filename=\"m.eml\"\r\n\r\n";
        if (row.asMessage) {
            // The CR LF in front of the closing boundary belongs to the boundary, not to the file:
            // a file without a final break stays without one, and a file with one is followed by
            // an empty line.
            EXPECT_NE(sink.content.find(head + row.bytes + "\r\n--" + B + "--\r\n"), std::string::npos)
                << row.name << ": " << sink.content;
            EXPECT_EQ(sink.noticesOf(SendMailInfo::Attachment_Bytes).back(), std::to_string(row.bytes.size()));
        } else {
            EXPECT_EQ(sink.content.find("message/rfc822"), std::string::npos) << row.name;
            EXPECT_NE(sink.content.find("Content-Type: application/octet-stream; name=\"m.eml\""), std::string::npos)
                << row.name;
        }
    }
}

TEST_F(Composer, AttachmentWithoutTextHasNoTextPart)
{
    auto f = plain();
    f.MailText.clear();
    f.Attachments = {file("e.bin", "")};
    RecordingSink sink;
    ComposeMessage(f, sink);
    EXPECT_NE(sink.content.find("boundary=\"" + B + "\"\r\n\r\n--" + B + "\r\nContent-Type: application/"),
              std::string::npos);
    EXPECT_EQ(sink.content.find("text/plain"), std::string::npos);
    // An empty file adds no base64 line, so the closing boundary comes straight after the empty
    // line that ends the part's header.
    EXPECT_TRUE(sink.content.ends_with("filename=\"e.bin\"\r\n\r\n--" + B + "--\r\n\r\n"));
}

TEST_F(Composer, AbortStopsAtTheNextStep)
{
    auto f = plain();
    // 10000 bytes make 176 base64 lines, so the composer still has content to send when the limit
    // of 20 pieces is reached.
    f.Attachments = {file("big.bin", std::string(10000, 'z'))};
    RecordingSink sink;
    sink.abortAfter = 20;
    ComposeMessage(f, sink);
    EXPECT_EQ(sink.pieces, 20);
    EXPECT_EQ(sink.content.find("--" + B + "--"), std::string::npos);
}

struct StoredRow {
    const char* name;
    std::string file;
    std::vector<std::string> headers;
    std::string content;  // what goes into DATA before "."
};

TEST_F(Composer, StoredMessageGoesOutAsStored)
{
    const std::string longLine(1000, 'q');
    // The CR of the last header line ends the first 64 KiB block.
    const std::string atBlockEdge = "X: " + std::string(65532, 'h') + "\r\n\r\nbody\r\n";
    // The 3 + 65532 characters before it fill the indices 0 to 65534, so the LF that belongs to
    // this CR is the first byte of the second block.
    ASSERT_EQ(atBlockEdge[65535], '\r');
    // Extra headers go in before the first empty line, or at the end when there is none, and end
    // in CR LF even in a file with LF line ends. A last header line without a break gets one
    // first, so that the two do not run together. No empty line is added where the file has none.
    const StoredRow rows[] = {
        {"headers added before the empty line", "From: a\r\nTo: b\r\n\r\nbody\r\n.dot\r\n", {"X-A: 1"},
         "From: a\r\nTo: b\r\nX-A: 1\r\n\r\nbody\r\n.dot\r\n"},
        {"no extra headers: byte for byte", "From: a\r\n\r\n" + longLine + "\r\n\r\n", {},
         "From: a\r\n\r\n" + longLine + "\r\n\r\n"},
        {"headers only, no empty line", "From: a\r\nTo: b\r\n", {"X-A: 1", "X-B"},
         "From: a\r\nTo: b\r\nX-A: 1\r\nX-B\r\n"},
        {"headers only, no final line break", "From: a", {"X-A: 1"}, "From: a\r\nX-A: 1\r\n"},
        {"no header at all", "\r\nbody", {"X-A: 1"}, "X-A: 1\r\n\r\nbody"},
        {"LF line ends", "From: a\nTo: b\n\nbody\n", {"X-A: 1"}, "From: a\nTo: b\nX-A: 1\r\n\nbody\n"},
        {"empty line across a block edge", atBlockEdge, {"X-A: 1"},
         atBlockEdge.substr(0, 65537) + "X-A: 1\r\n\r\nbody\r\n"},
        {"empty file", "", {}, ""},
    };
    for (const auto& row : rows) {
        TBlockFile f;
        ASSERT_TRUE(f.Open(file("m.eml", row.file)));
        RecordingSink sink;
        SendStoredMessage(f, "m.eml", row.headers, sink);
        EXPECT_EQ(sink.content, row.content) << row.name;
        EXPECT_EQ(sink.noticesOf(SendMailInfo::Sending_Message), std::vector<std::string>{"m.eml"});
        // The same open serves a second pass (BDAT counts the content first).
        RecordingSink again;
        // The file is not rewound in between, so SendStoredMessage has to start from the beginning
        // by itself.
        SendStoredMessage(f, "m.eml", row.headers, again);
        EXPECT_EQ(again.content, row.content) << row.name << ", second pass";
    }
}

// A stored file is read as it was opened: every pass, in blocks of any size
// (a small file once read whole is then read from memory), yields the same
// bytes, and bytes written after the open are not read.
TEST_F(Composer, BlockFileReadsTheFileAsOpened)
{
    const std::string path = file("m.eml", "0123456789");
    TBlockFile f;
    ASSERT_TRUE(f.Open(path));
    std::ofstream(path, std::ios::app) << "appended";
    // Ten bytes in blocks of 3 come as 3, 3, 3 and 1; a block of 10 takes them in one read, and 64
    // asks for more than there is.
    for (const std::size_t block : {std::size_t(1), std::size_t(3), std::size_t(10), std::size_t(64)}) {
        f.Rewind();
        std::string read;
        char buffer[64];
        // The bound ends the loop even if Read does not report the end; blocks of 1 need 11 reads,
        // the last returning 0.
        for (int guard = 0; guard < 100; ++guard) {
            const long long n = f.Read(buffer, block);
            ASSERT_GE(n, 0);
            if (n == 0)
                break;
            read.append(buffer, std::size_t(n));
        }
        EXPECT_EQ(read, "0123456789") << "blocks of " << block;
    }
    char buffer[8];
    ASSERT_EQ(f.ReadAt(7, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    // A read at the end or beyond it gives 0, not a negative result.
    EXPECT_EQ(f.ReadAt(10, buffer, sizeof buffer), 0);
    EXPECT_EQ(f.ReadAt(99, buffer, sizeof buffer), 0);
}

}  // namespace
}  // namespace fervane::smtp
