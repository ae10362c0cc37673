// The reader of received messages: header fields, MIME structure, the text
// that Msg_Lines collects, and parts stored in files.
#include "pop3/MessageReader.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace fervane::pop3;

namespace {

// R is given the addresses of the fields above it and the handlers capture this, so a Reader must
// stay where it was built.
struct Reader {
    std::string From, To, Subject, Date, UIDL, ID;
    std::vector<std::string> Lines;
    TMIMEAttachment Attachment;
    TMessageReader R{{&From, &To, &Subject, &Date, &UIDL, &ID, &Lines, &Attachment}};
    std::vector<TMIMEAttachment> Asked, Stored;
    QTemporaryDir Dir;
    bool Store = true;

    Reader()
    {
        // Files are named by the count of requests, starting at 1, so File(n) belongs to Asked[n -
        // 1]. The copy in Asked is taken before Location is set.
        R.OnAttachmentGetLocation = [this](TMIMEAttachment& a) {
            Asked.push_back(a);
            if (Store)
                a.Location = Dir.filePath(QString::number(Asked.size())).toStdString();
        };
        R.OnAttachmentStored = [this](TMIMEAttachment& a) { Stored.push_back(a); };
    }
    void Read(const std::vector<std::string>& lines)
    {
        R.Begin();
        for (const auto& l : lines)
            R.Line(l);
        // End also finishes a part whose closing boundary never came; without it such a part would
        // not be reported as stored.
        R.End();
    }
    // Binary mode keeps CRLF and other bytes as they were written. A file that is missing or empty
    // gives an empty string.
    std::string File(size_t n) const
    {
        std::ifstream in(Dir.filePath(QString::number(n)).toStdString(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

}  // namespace

TEST(MessageReader, HeaderFieldsDecodedAndUnfolded)
{
    Reader r;
    // "Subject:nospace" has no blank after its colon, so it does not replace the first Subject,
    // while "from:" matches in spite of its case.
    r.Read({"Subject: =?iso-8859-1?Q?Caf=E9_au_lait?=", "from: A <a@x>", "To: b@y,", " c@z", "Date: Mon",
            "Subject:nospace", "X-UIDL: u1", "Message-ID: <m@x>", "Cc: ignored", "", "body"});
    EXPECT_EQ(r.Subject, "Caf\xC3\xA9 au lait");
    EXPECT_EQ(r.From, "A <a@x>");
    EXPECT_EQ(r.To, "b@y, c@z");
    EXPECT_EQ(r.Date, "Mon");
    EXPECT_EQ(r.UIDL, "u1");
    EXPECT_EQ(r.ID, "<m@x>");
    // Eleven lines go in and eleven come out: the folded To is joined in its field but stays two
    // lines here, and fields that are not picked out, such as Cc, are collected too.
    ASSERT_EQ(r.Lines.size(), 11u);
    EXPECT_EQ(r.Lines[0], "Subject: Caf\xC3\xA9 au lait");
    EXPECT_EQ(r.Lines.back(), "body");
}

TEST(MessageReader, QuotedPrintableBodyJoinedInMsgLines)
{
    Reader r;
    r.Read({"Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "", "abc=", "def", "x=3Dy"});
    // Six lines become five, since "abc=" and "def" join. Indexes 0 to 2 are the two header fields
    // and the blank line.
    ASSERT_EQ(r.Lines.size(), 5u);
    EXPECT_EQ(r.Lines[3], "abcdef");
    EXPECT_EQ(r.Lines[4], "x=y");
    EXPECT_TRUE(r.Asked.empty());
}

TEST(MessageReader, MultipartTextAndBase64Attachment)
{
    Reader r;
    // The length is given because the bytes start with NUL, where a plain C string would end. The
    // three base64 lines below yield 3, 3 and 2 of these 8 bytes.
    std::string bytes = std::string("\x00\x01\xFFhello", 8);
    r.Read({"Content-Type: multipart/mixed;", "\tboundary=\"XX\"", "", "preamble", "--XX",
            "Content-Type: text/plain", "", "text line", "--XX",
            "Content-Type: application/octet-stream; name=\"other\"",
            "Content-Transfer-Encoding: base64",
            "Content-Disposition: attachment; filename=\"a.bin\"", "", "AAH/", "aGVs", "bG8=", "--XX--",
            "epilogue"});
    ASSERT_EQ(r.Asked.size(), 1u);
    // The filename in Content-Disposition wins over the name in Content-Type.
    EXPECT_EQ(r.Asked[0].FileName, "a.bin");
    EXPECT_EQ(r.Asked[0].ContentType, "application/octet-stream");
    EXPECT_EQ(r.Asked[0].Disposition, "attachment; filename=\"a.bin\"");
    ASSERT_EQ(r.Stored.size(), 1u);
    EXPECT_EQ(r.Stored[0].Size, 8);
    EXPECT_EQ(r.File(1), bytes);
    // The preamble, the boundary lines and the header of the text part are left out, but the
    // epilogue is kept.
    const std::vector<std::string> lines = {"Content-Type: multipart/mixed;", "\tboundary=\"XX\"", "",
                                            "text line", "epilogue"};
    EXPECT_EQ(r.Lines, lines);
    EXPECT_EQ(r.R.Depth(), 0);
}

TEST(MessageReader, Base64GroupsAcrossLinesAndNoHandler)
{
    Reader r;
    // "TW" and "Fu" are halves of one base64 group, so the decoder must carry the unfinished group
    // over the line end: "TWFu" gives "Man", then "TQ==" gives "M".
    r.Read({"Content-Type: application/pdf", "Content-Transfer-Encoding: base64", "", "TW", "Fu", "TQ=="});
    ASSERT_EQ(r.Stored.size(), 1u);
    EXPECT_EQ(r.File(1), "ManM");

    Reader none;
    // With no handler to name a file nothing is written, yet the part is still reported as stored,
    // with Size 0 and not the 4 bytes of "data".
    none.R.OnAttachmentGetLocation = nullptr;
    none.Read({"Content-Type: application/pdf", "", "data"});
    ASSERT_EQ(none.Stored.size(), 1u);
    EXPECT_EQ(none.Stored[0].Size, 0);
}

TEST(MessageReader, TextPartInFileCountsOnlyLineBytes)
{
    Reader r;
    // The text part follows an image part, so it goes to a file and not to Lines.
    r.Read({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: image/png", "", "--b",
            "Content-Type: text/plain", "", "ab", "cd", "--b--"});
    ASSERT_EQ(r.Stored.size(), 2u);
    // Size counts "ab" and "cd" without their line ends, so it is 4 while the file holds 8 bytes.
    EXPECT_EQ(r.Stored[1].Size, 4);
    EXPECT_EQ(r.File(2), "ab\r\ncd\r\n");
}

TEST(MessageReader, NestedAlternativeCountsAsAttachments)
{
    Reader r;
    r.Read({"Content-Type: multipart/mixed; boundary=\"o\"", "", "--o",
            "Content-Type: multipart/alternative; boundary=\"i\"", "", "--i", "Content-Type: text/plain", "",
            "plain", "--i", "Content-Type: text/html", "", "<p>", "--i--", "--o--"});
    // Both inner parts become files, even the plain text that comes first; a text part directly in
    // the outer level would have gone to Lines.
    EXPECT_EQ(r.Asked.size(), 2u);
    EXPECT_EQ(r.Stored.size(), 2u);
    const std::vector<std::string> lines = {"Content-Type: multipart/mixed; boundary=\"o\"", ""};
    EXPECT_EQ(r.Lines, lines);
}

TEST(MessageReader, MissingClosingBoundaryAndDeepNesting)
{
    Reader r;
    r.Read({"Content-Type: multipart/mixed; boundary=\"z\"", "", "--z", "Content-Type: application/x", "",
            "data"});
    EXPECT_EQ(r.Stored.size(), 1u);

    // 40 nested levels: the stack keeps 33 and nothing overruns.
    Reader deep;
    std::vector<std::string> lines = {"Content-Type: multipart/mixed; boundary=\"b0\"", ""};
    // Each pass opens a part with the boundary of the level above and declares a new one, so b0 to
    // b39 make 40 levels.
    for (int i = 1; i < 40; ++i) {
        lines.push_back("--b" + std::to_string(i - 1));
        lines.push_back("Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"");
        lines.push_back("");
    }
    deep.Read(lines);
    // Read has already called End, so this also shows that End does not unwind the open levels.
    EXPECT_EQ(deep.R.Depth(), TMessageReader::MaxDepth);

    // Closed again level by level, the innermost kept first; closings beyond
    // the outermost level leave it at none.
    Reader closing;
    // Fed by hand without End, so that the closing boundaries still belong to the same message.
    closing.R.Begin();
    for (const std::string& line : lines)
        closing.R.Line(line);
    // The first pass closes b32 and leaves 32 levels, and level 0 closes b0 and leaves none. Level
    // -1 sends the closing of b0 once more, which must not take the depth below zero.
    for (int level = TMessageReader::MaxDepth - 1; level >= -1; --level) {
        closing.R.Line("--b" + std::to_string(std::max(level, 0)) + "--");
        EXPECT_EQ(closing.R.Depth(), std::max(level, 0)) << level;
    }
    EXPECT_EQ(closing.R.Depth(), 0);
}

TEST(MessageReader, MsgLinesBounded)
{
    Reader r;
    r.R.Begin();
    r.R.Line("Subject: big");
    r.R.Line("");
    // 3000 lines of 1000 bytes, each counted with 2 more for its line end, offer 3,006,000 bytes,
    // more than the limit admits.
    std::string line(1000, 'x');
    for (int i = 0; i < 3000; ++i)
        r.R.Line(line);
    r.R.End();
    size_t bytes = 0;
    for (auto& l : r.Lines)
        bytes += l.size() + 2;
    EXPECT_LE(bytes, TMessageReader::MsgLinesMaxBytes);
    EXPECT_TRUE(r.R.LinesTruncated());
    // The lower bound makes sure that the lines collected before the limit was reached are kept,
    // not thrown away.
    EXPECT_GT(r.Lines.size(), 1000u);
}

// One literal is written in two halves so that its question marks and equals sign do not form a
// trigraph.
TEST(MessageReader, RandomFragmentsNeverBreakIt)
{
    // Messages pieced together from awkward fragments, in a fixed pseudo-random
    // order: the reader and the decoders must neither crash nor overrun.
    const std::vector<std::string> pieces = {
        "Content-Type: multipart/mixed; boundary=\"a\"", "Content-Type: multipart/alternative; boundary=b",
        "Content-Type: multipart/x; boundary=\"", "Content-Type: multipart/y", "--a", "--a--", "--b", "--b--", "--",
        "Content-Transfer-Encoding: base64", "Content-Transfer-Encoding: quoted-printable",
        "Content-Disposition: attachment; filename=\"" + std::string(400, 'f') + "\"",
        "Content-ID: " + std::string(100, 'i'), "Subject: =?utf-8?B?", "Subject: =?x?Q?=E", "=?=?==?" "?=", "=", "==",
        "=4", "=G", "abc=", "QUJD", "Q", "====", "\t folded", "", "", "text", std::string(1, '\0'),
        "Content-Type: text/plain; name=\"n\"", "Content-Type: application/octet-stream"};
    // The generator is written out, with unsigned arithmetic that wraps by definition, so every
    // platform gets the same messages and a failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are taken because the low bits of such a generator repeat after short
        // cycles.
        return (seed >> 16) & 0x7FFF;
    };
    // The same reader takes all 400 messages, so whatever one leaves open, such as a part or a
    // half base64 group, meets the next Begin.
    Reader r;
    for (int message = 0; message < 400; ++message) {
        r.R.Begin();
        int lines = static_cast<int>(next() % 60);
        for (int i = 0; i < lines; ++i)
            r.R.Line(pieces[next() % pieces.size()]);
        r.R.End();
        EXPECT_LE(r.R.Depth(), TMessageReader::MaxDepth);
        // Stored is never emptied, so the parts of earlier messages are checked again. The long
        // file name and Content-ID among the pieces press on these two bounds.
        for (const auto& a : r.Stored) {
            EXPECT_LE(a.FileName.size(), TMIMEAttachment::FileNameMax);
            EXPECT_LE(a.ContentID.size(), TMIMEAttachment::ContentIDMax);
        }
        r.Lines.clear();
        // The caller empties Lines itself, so the reader has to be told.
        r.R.LinesCleared();
    }
    // Pieces are joined without separators, so an encoded word may open in one and close in
    // another. Only the return from the call matters, not its result.
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        int n = static_cast<int>(next() % 8);
        for (int k = 0; k < n; ++k)
            text += pieces[next() % pieces.size()];
        (void)DecodeHeaderWords(text);
    }
}
