// The encoders of outgoing content and the DATA writer: tables of bytes in
// and bytes out; each writer row also runs trickled.
#include "smtp/ContentEncoders.h"
#include "smtp/DataWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fervane::smtp {
namespace {

TEST(ContentEncoders, QuotedPrintableIsChosenForControlAndEightBitBytes)
{
    // CR and LF are control bytes too, but as a line break they are no reason to encode, while a
    // tab is.
    EXPECT_FALSE(NeedsQuotedPrintable("abc\r\n"));
    EXPECT_TRUE(NeedsQuotedPrintable("a\tbc\r\n"));
    EXPECT_TRUE(NeedsQuotedPrintable("caf\xC3\xA9\r\n"));
    EXPECT_TRUE(NeedsQuotedPrintable("\x7F"));
    // A NUL does not hide what follows it: it is itself a reason to encode.
    EXPECT_TRUE(NeedsQuotedPrintable(std::string("abc\0def", 7)));
    // A line too long for 7bit.
    EXPECT_FALSE(NeedsQuotedPrintable(std::string(998, 'a') + "\r\n" + std::string(998, 'b')));
    // The limit of 998 counts each line without its CR LF. The row above passes with two lines of
    // exactly 998, and 999 after a short line is one too many.
    EXPECT_TRUE(NeedsQuotedPrintable("x\r\n" + std::string(999, 'a')));
    EXPECT_FALSE(HasEightBitBytes("plain\t text"));
    EXPECT_TRUE(HasEightBitBytes("\xC3\xA9"));
    // The byte is found wherever it stands: in a block of 64, in the tail.
    const std::string plain(200, '~');
    EXPECT_FALSE(HasEightBitBytes(plain));
    // The 200 bytes make three blocks of 64 and a tail of 8, so positions 0 to 191 lie in blocks
    // and 192 to 199 in the tail. Every position is tried once.
    for (std::size_t at = 0; at < plain.size(); ++at) {
        std::string text = plain;
        text[at] = '\x80';
        EXPECT_TRUE(HasEightBitBytes(text)) << at;
    }
}

// Encodes the text in pieces through one encoder, so that its state carries over from piece to
// piece. Finish must be added at the end: a last blank or CR can only be judged once it is known
// that nothing follows, as in "end ", which becomes "end=20".
std::string QuotedPrintable(std::string_view text, std::size_t piece = 4096)
{
    TQuotedPrintableEncoder qp;
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += piece)
        out += qp.Encode(text.substr(at, piece));
    return out + qp.Finish();
}

TEST(ContentEncoders, QuotedPrintableKeepsLineBreaksAndBlanks)
{
    struct Row { const char* name; std::string text; std::string encoded; };
    // A line holds at most 76 characters, including the "=" of a soft break: 75 letters and the
    // "=" fill it. After 73 letters an escape would also reach 76, but with more text to come
    // there would be no room for the "=", so the break comes first. A real line break sets the
    // count back to 0, so 70 letters, CR LF and 75 letters need no soft break.
    const Row rows[] = {
        {"equals escaped, blanks and CR LF kept", "a=b c\r\nZ9", "a=3Db c\r\nZ9"},
        {"blank and tab before a line break", "a \r\nb\t\r\n", "a=20\r\nb=09\r\n"},
        {"blank at the end of the text", "end ", "end=20"},
        {"lone CR and LF escaped", "a\rb\nc\r", "a=0Db=0Ac=0D"},
        {"8-bit and control bytes", "caf\xC3\xA9\x01\x7F", "caf=C3=A9=01=7F"},
        {"100 letters: a soft break within 76", std::string(100, 'x'),
         std::string(75, 'x') + "=\r\n" + std::string(25, 'x')},
        {"an escape is never split", std::string(73, 'y') + "\xC3\xA9",
         std::string(73, 'y') + "=\r\n=C3=A9"},
        {"the column starts again after a line break", std::string(70, 'q') + "\r\n" + std::string(75, 'r'),
         std::string(70, 'q') + "\r\n" + std::string(75, 'r')},
    };
    for (const auto& row : rows) {
        // Whole, and a byte at a time: what a blank or CR means is seen
        // across blocks.
        EXPECT_EQ(QuotedPrintable(row.text), row.encoded) << row.name;
        EXPECT_EQ(QuotedPrintable(row.text, 1), row.encoded) << row.name << ", byte by byte";
    }
    // Every encoded line stays within 76 characters.
    std::string mixed;
    // Multiples of 7 win over multiples of 50, so 0 and 350 add an accented letter and no line
    // break.
    for (int i = 0; i < 500; ++i)
        mixed += i % 7 == 0 ? "\xC3\xA9 " : i % 50 == 0 ? "\r\n" : "ab ";
    // Pieces of 13 bytes do not line up with the 3-byte words, so the cuts fall at changing
    // places, some of them inside a two-byte letter.
    const std::string encoded = QuotedPrintable(mixed, 13);
    // Past the last line, end is the size and at becomes size + 2, which ends the loop.
    for (std::size_t at = 0, end; at < encoded.size(); at = end + 2) {
        end = encoded.find("\r\n", at);
        if (end == std::string::npos)
            end = encoded.size();
        EXPECT_LE(end - at, 76u) << encoded.substr(at, end - at);
    }
}

// Collects the encoder's lines for input fed in pieces. The sink copies each view into a string of
// its own, and Finish delivers a short last line, which Feed cannot know to be the last.
std::vector<std::string> Base64Lines(const std::string& bytes, std::size_t piece)
{
    std::vector<std::string> lines;
    TBase64LineEncoder enc;
    auto sink = [&](std::string_view l) { lines.emplace_back(l); };
    for (std::size_t i = 0; i < bytes.size(); i += piece)
        enc.Feed(std::string_view(bytes).substr(i, piece), sink);
    enc.Finish(sink);
    return lines;
}

TEST(ContentEncoders, Base64LinesWholeAndInPieces)
{
    struct Row { std::size_t size; std::size_t lines; std::size_t lastLength; const char* lastEnd; };
    // A line of 76 characters carries 57 bytes, so 58 bytes leave one byte for a second line,
    // "xx==" in form. 2280 is 40 times 57 and must end without an extra empty line; 2281 adds a
    // 41st.
    const Row rows[] = {
        {0, 0, 0, ""}, {1, 1, 4, "=="}, {2, 1, 4, "="}, {57, 1, 76, ""},
        {58, 2, 4, "=="}, {2280, 40, 76, ""}, {2281, 41, 4, "=="},
    };
    for (const auto& row : rows) {
        std::string bytes;
        for (std::size_t i = 0; i < row.size; ++i)
            bytes += char(i * 7 + 3);
        for (std::size_t piece : {std::size_t(2280), std::size_t(1), std::size_t(100)}) {
            const auto lines = Base64Lines(bytes, piece);
            ASSERT_EQ(lines.size(), row.lines) << row.size << " bytes, pieces of " << piece;
            // No bytes give no lines, and back() on an empty vector is undefined.
            if (lines.empty())
                continue;
            EXPECT_EQ(lines.back().size(), row.lastLength);
            // Rows with an empty lastEnd pass this for any text; for them the length of 76 is the
            // check.
            EXPECT_TRUE(lines.back().ends_with(row.lastEnd));
            std::string joined;
            for (const auto& l : lines)
                joined += l;
            // Joined without breaks, the lines must equal the text encoded in one go, which fails
            // if padding appears before the end. The pieces of 100 bytes matter here, as they
            // match neither 3 nor 57.
            EXPECT_EQ(joined, Base64(bytes));
        }
    }
    // Fixed results are needed as well, since the loop only compares the two encoders with each
    // other.
    EXPECT_EQ(Base64("Man"), "TWFu");
    EXPECT_EQ(Base64("Ma"), "TWE=");
}

TEST(ContentEncoders, WordAndHeaderEncoding)
{
    EXPECT_EQ(EncodeWord("Plain Name"), "Plain Name");
    EXPECT_EQ(EncodeWord("Jos\xC3\xA9 M"), "=?UTF-8?Q?Jos=C3=A9_M?=");
    // Specials of an address phrase are escaped inside a word.
    EXPECT_EQ(EncodeWord("M\xC3\xBCller, H."), "=?UTF-8?Q?M=C3=BCller=2C_H=2E?=");
    // A line break in a value cannot start a header line of its own.
    EXPECT_EQ(EncodeWord("a\r\nBcc: x"), "=?UTF-8?Q?a=0D=0ABcc=3A_x?=");

    // A long value becomes several words of at most kMaxEncodedWord
    // characters, separated by blanks, never cutting a UTF-8 character.
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "\xC3\xA9";
    const std::string words = EncodeWord(longText);
    std::string decoded;
    std::size_t pos = 0;
    int count = 0;
    while (pos < words.size()) {
        auto end = words.find(' ', pos);
        if (end == std::string::npos)
            end = words.size();
        const std::string word = words.substr(pos, end - pos);
        EXPECT_LE(word.size(), kMaxEncodedWord);
        ASSERT_TRUE(word.starts_with("=?UTF-8?Q?") && word.ends_with("?=")) << word;
        // Drops the 10 characters of "=?UTF-8?Q?" and the 2 of "?=", leaving the escapes alone.
        const std::string body = word.substr(10, word.size() - 12);
        EXPECT_EQ(body.size() % 12, 0u) << "a character split across words: " << word;
        decoded += body;
        ++count;
        // Steps over the blank between words, or stops at the end of the text.
        pos = end == words.size() ? end : end + 1;
    }
    EXPECT_GT(count, 1);
    // The escapes are joined, not decoded: each letter is two bytes of three characters, so 40
    // letters give 240 and none is lost or doubled.
    EXPECT_EQ(decoded.size(), 40u * 6);
    // A plain run too long for any header line goes in words too.
    EXPECT_TRUE(EncodeWord(std::string(kMaxHeaderWord + 1, 'z')).starts_with("=?UTF-8?Q?zzz"));
    // The limit applies to each run between blanks, not to the whole value: this one is longer
    // than kMaxHeaderWord, but its longest run only reaches it.
    EXPECT_EQ(EncodeWord("a " + std::string(kMaxHeaderWord, 'z')), "a " + std::string(kMaxHeaderWord, 'z'));

    EXPECT_EQ(EncodeDisplayName("Plain Name"), "Plain Name");
    // A plain name with specials is put in quotes, with a backslash before each quote and
    // backslash inside. A name that needs an encoded word gets no quotes, because within them the
    // word would be read literally.
    EXPECT_EQ(EncodeDisplayName("Smith, John Q."), "\"Smith, John Q.\"");
    EXPECT_EQ(EncodeDisplayName("a \"b\" \\ c@d"), "\"a \\\"b\\\" \\\\ c@d\"");
    EXPECT_EQ(EncodeDisplayName("Jos\xC3\xA9"), "=?UTF-8?Q?Jos=C3=A9?=");

    EXPECT_EQ(EncodeHeader("Subject: Hello"), "Subject: Hello");
    // Only the value is encoded; the field name and ": " stay readable.
    EXPECT_EQ(EncodeHeader("Subject: \xC3\xA9t\xC3\xA9"), "Subject: =?UTF-8?Q?=C3=A9t=C3=A9?=");
    EXPECT_EQ(EncodeHeader("X-No-Separator:value"), "X-No-Separator:value");
}

// Lines of a folded header: each within 76 characters where a blank allows,
// continuation lines begin with a blank, and unfolding gives the line back.
TEST(ContentEncoders, HeaderLinesFoldAtBlanks)
{
    std::string many = "To: ";
    for (int i = 0; i < 40; ++i)
        many += (i ? ", " : "") + std::string("user") + std::to_string(i) + "@example.test";
    const std::string unbreakable = "X-Long: a " + std::string(120, 'b') + " c d";
    std::string longSubject = "Subject:";
    // Adds whole words until the line has at least 1111 characters; the changing numbers make the
    // words differ, so a lost or swapped one shows.
    while (longSubject.size() < 1111)
        longSubject += " lorem" + std::to_string(longSubject.size());
    struct Row { const char* name; std::string line; bool allWithin76; };
    const Row rows[] = {
        {"short line unchanged", "Subject: Hello there", true},
        {"many recipients", many, true},
        {"1111-octet subject", longSubject, true},
        {"a word longer than a line stays whole", unbreakable, false},
        {"blanks after the colon are no fold point", "Subject:    " + std::string(80, 'k'), false},
    };
    for (const auto& row : rows) {
        const std::string folded = FoldHeader(row.line);
        std::string unfolded = folded;
        // Removes only the CR LF. The blank that starts a continuation line is the one the fold
        // was made at, so it has to stay for the line to come back exactly.
        for (std::size_t at; (at = unfolded.find("\r\n")) != std::string::npos;)
            unfolded.erase(at, 2);
        EXPECT_EQ(unfolded, row.line) << row.name;
        std::size_t lines = 0;
        // The condition allows at to equal the size, so that an empty line after a final CR LF
        // would still be examined; the break below is the usual way out.
        for (std::size_t at = 0, end; at <= folded.size(); at = end + 2) {
            end = folded.find("\r\n", at);
            if (end == std::string::npos)
                end = folded.size();
            const std::string line = folded.substr(at, end - at);
            if (row.allWithin76) {
                EXPECT_LE(line.size(), 76u) << row.name << ": " << line;
            }
            if (lines++ > 0) {
                // A continuation line needs text after its blank, since a line of blanks only
                // could be taken for the end of the header.
                EXPECT_TRUE(line.starts_with(" ") && line.size() > 1) << row.name << ": " << line;
            }
            if (end == folded.size())
                break;
        }
        if (row.line.size() <= 76) {
            EXPECT_EQ(folded, row.line) << row.name;
        }
    }
    // The word too long for a line gets one of its own.
    EXPECT_EQ(FoldHeader(unbreakable), "X-Long: a\r\n " + std::string(120, 'b') + "\r\n c d");
    // Long encoded subjects fold between their words, each line within 76.
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "\xC3\xA9 ";
    // EncodeHeader folds its result itself, so the lines are measured without a call to
    // FoldHeader.
    const std::string subject = EncodeHeader("Subject: " + accents);
    for (std::size_t at = 0, end; at < subject.size(); at = end + 2) {
        end = subject.find("\r\n", at);
        if (end == std::string::npos)
            end = subject.size();
        EXPECT_LE(end - at, 76u);
    }
    EXPECT_NE(subject.find("?=\r\n =?UTF-8?Q?"), std::string::npos);
}

TEST(DataWriter, TransmissionFormWholeAndTrickled)
{
    struct Row { const char* name; std::string in; std::string out; };
    // Every CR, LF or CR LF counts as one line break, so "c\r\r\nd" has two: the first CR alone,
    // then CR LF. A period is doubled after any of them, also after a lone LF; otherwise
    // "x\n.\r\n" would turn into the line that ends the data. The NUL row gives its lengths
    // because a literal would stop at the NUL: 5 bytes in, and 3 more for the ending.
    const Row rows[] = {
        {"plain lines", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
        {"leading periods doubled", ".x\r\n..y\r\nz.\r\n.\r\n", "..x\r\n...y\r\nz.\r\n..\r\n.\r\n"},
        {"period on the very first line", ".", "..\r\n.\r\n"},
        {"lone LF and lone CR become CR LF", "a\nb\rc\r\r\nd", "a\r\nb\r\nc\r\n\r\nd\r\n.\r\n"},
        {"smuggled end of data", "x\n.\r\ny\r\n.\n", "x\r\n..\r\ny\r\n..\r\n.\r\n"},
        {"no final line break", "last", "last\r\n.\r\n"},
        {"ends with CR", "last\r", "last\r\n.\r\n"},
        {"empty content", "", ".\r\n"},
        {"NUL kept", std::string("a\0b\r\n", 5), std::string("a\0b\r\n.\r\n", 8)},
    };
    for (const auto& row : rows) {
        // Small pieces separate CR from LF and a line break from the period after it, so the
        // writer has to remember both between calls.
        for (std::size_t piece : {std::size_t(1000), std::size_t(1), std::size_t(2), std::size_t(3)}) {
            std::string out;
            TDataWriter w(out);
            for (std::size_t i = 0; i < row.in.size(); i += piece)
                w.Write(std::string_view(row.in).substr(i, piece));
            // Finish adds a line break only if the last line lacks one, then the ending line.
            // "last" and "last\r" therefore give the same output, and empty content gives the
            // ending line alone.
            w.Finish();
            EXPECT_EQ(out, row.out) << row.name << " (pieces of " << piece << ")";
        }
    }
}

}  // namespace
}  // namespace fervane::smtp
