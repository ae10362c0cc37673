// The pure parts of the IMAP client: responses judged and cut from a stream
// (literals skipped, bounds kept), command strings and folder names encoded,
// and the internal date read from a Date: header.
#include "imap/ImapCommands.h"
#include "imap/ImapReply.h"
#include "imap/InternalDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fervane::imap {
namespace {

// Status words and response codes are matched in any case: "a1 no [overquota]" gives No and
// "OVERQUOTA", while the tag stays "a1" as sent.
TEST(ImapReply, JudgesEachKindOfResponse)
{
    struct Case {
        const char* line;
        TResponseKind kind;
        const char* tag;
        TStatus status;
        const char* code;
        const char* args;
        const char* text;
    };
    // A line counts as tagged when a legal tag is followed by OK, NO or BAD, so a quote inside the
    // tag or an unknown word makes it Invalid. "* 3 EXISTS" is a proper untagged response without
    // a status, and a lone "+" is a continuation with empty text.
    const Case cases[] = {
        {"A0003 OK [APPENDUID 38505 3955] APPEND completed", TResponseKind::Tagged, "A0003", TStatus::Ok, "APPENDUID",
         "38505 3955", "APPEND completed"},
        {"A0003 NO [TRYCREATE] Mailbox doesn't exist", TResponseKind::Tagged, "A0003", TStatus::No, "TRYCREATE", "",
         "Mailbox doesn't exist"},
        {"a1 no [overquota] Quota exceeded", TResponseKind::Tagged, "a1", TStatus::No, "OVERQUOTA", "",
         "Quota exceeded"},
        {"A1 BAD Error in IMAP command", TResponseKind::Tagged, "A1", TStatus::Bad, "", "", "Error in IMAP command"},
        {"* OK [CAPABILITY IMAP4rev1 LITERAL+] Ready.", TResponseKind::Untagged, "", TStatus::Ok, "CAPABILITY",
         "IMAP4rev1 LITERAL+", "Ready."},
        {"* PREAUTH hello", TResponseKind::Untagged, "", TStatus::PreAuth, "", "", "hello"},
        {"* BYE Server shutting down", TResponseKind::Untagged, "", TStatus::Bye, "", "", "Server shutting down"},
        {"* OK [ALERT] Mailbox almost full", TResponseKind::Untagged, "", TStatus::Ok, "ALERT", "",
         "Mailbox almost full"},
        {"* 3 EXISTS", TResponseKind::Untagged, "", TStatus::None, "", "", ""},
        {"+ go ahead", TResponseKind::Continuation, "", TStatus::None, "", "", "go ahead"},
        {"+", TResponseKind::Continuation, "", TStatus::None, "", "", ""},
        {"A1 PREAUTH x", TResponseKind::Invalid, "", TStatus::None, "", "", ""},  // PREAUTH is never tagged
        {"A1 MAYBE", TResponseKind::Invalid, "", TStatus::None, "", "", ""},
        {"A\"1 OK x", TResponseKind::Invalid, "", TStatus::None, "", "", ""},
        {"", TResponseKind::Invalid, "", TStatus::None, "", "", ""},
        {"220 smtp.example ESMTP", TResponseKind::Invalid, "", TStatus::None, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const TResponse r = JudgeResponse(c.line);
        EXPECT_EQ(r.Kind, c.kind);
        EXPECT_EQ(r.Tag, c.tag);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.Code, c.code);
        EXPECT_EQ(r.CodeArgs, c.args);
        // For an Invalid line the test leaves open what Text holds; the tag, status and code must
        // still be empty.
        if (c.kind != TResponseKind::Invalid) {
            EXPECT_EQ(r.Text, c.text);
        }
    }
    // An untagged response without a status keeps what follows "* " in Data.
    EXPECT_EQ(JudgeResponse("* CAPABILITY IMAP4rev1 STARTTLS").Data, "CAPABILITY IMAP4rev1 STARTTLS");
    // Two blanks in a row make no empty word, and the server's spelling is kept, so ignoring case
    // is left to Offers.
    const auto words = CapabilityWords("IMAP4rev1  literal+ AUTH=PLAIN");
    EXPECT_EQ(words, (std::vector<std::string>{"IMAP4rev1", "literal+", "AUTH=PLAIN"}));
    EXPECT_TRUE(Offers(words, "LITERAL+"));
    EXPECT_TRUE(Offers(words, "imap4REV1"));
    // Words are compared whole: "LITERAL" must not match the offered "literal+", as a client that
    // took it for a prefix would misjudge the server.
    EXPECT_FALSE(Offers(words, "LITERAL"));
    // Each control character becomes one blank, so two of them leave two.
    EXPECT_EQ(CleanLine("A1 NO bad\x01\x7fthing"), "A1 NO bad  thing");
}

// Feed may be handed pieces cut anywhere; it returns the responses completed by that piece and
// keeps the rest, which Partial shows.
TEST(ImapReply, ReaderCutsResponsesAndSkipsLiterals)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> responses;
        std::string partial;
    };
    // In the skipped literal, "A0002 OK fooled" and its CRLF are exactly the 17 octets announced,
    // so the response goes on with ")" and closes there. In the next case "ab" and "c" make up the
    // 3 octets across two pieces. In a status line {5} is plain text; read as a literal it would
    // swallow "A2 OK", a response of its own.
    const std::vector<Case> cases = {
        {"lines, LF alone, split anywhere", {"* 1 EXI", "STS\r\nA1 O", "K done\nA2"}, {"* 1 EXISTS", "A1 OK done"}, "A2"},
        // The literal's bytes look like a tagged OK: they belong to the FETCH.
        {"literal skipped", {"* 1 FETCH (BODY[] {17}\r\nA0002 OK fooled\r\n)\r\nA0002 NO real\r\n"},
         {"* 1 FETCH (BODY[] {17})", "A0002 NO real"}, ""},
        {"literal across pieces, then another", {"* 2 FETCH (X {3}\r\nab", "c Y {0+}\r\n", ")\r\n"},
         {"* 2 FETCH (X {3} Y {0+})"}, ""},
        {"a status text is no literal", {"A1 NO try {5}\r\nA2 OK\r\n"}, {"A1 NO try {5}", "A2 OK"}, ""},
        {"a CR inside stays", {"* OK a\rb\r\n"}, {"* OK a\rb"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh reader for each case, since an unfinished line or literal carries over from one
        // Feed to the next.
        TResponseReader reader;
        std::vector<std::string> got;
        for (const auto& p : c.pieces)
            for (auto& r : reader.Feed(p))
                got.push_back(r);
        EXPECT_EQ(got, c.responses);
        EXPECT_EQ(reader.Partial(), c.partial);
        EXPECT_FALSE(reader.Overlong());
    }
}

// A peer that sends no line end must not make the reader grow without limit: past kResponseLimit
// it turns Overlong and stays so.
TEST(ImapReply, ReaderBoundsAResponseWithoutEnd)
{
    TResponseReader reader;
    const std::string block(8192, 'x');
    std::size_t fed = 0;
    // The second condition ends the loop even if the reader fails to notice the limit, so the test
    // fails instead of hanging.
    while (!reader.Overlong() && fed < 4 * TResponseReader::kResponseLimit) {
        EXPECT_TRUE(reader.Feed(block).empty());
        fed += block.size();
    }
    EXPECT_TRUE(reader.Overlong());
    EXPECT_LE(reader.Partial().size(), TResponseReader::kResponseLimit);
    EXPECT_TRUE(reader.Feed("\r\nA1 OK\r\n").empty());  // nothing more is taken

    // Lines before a literal count too; a long literal itself is not kept.
    TResponseReader literal;
    // The announced count must match the million octets sent, or the closing ")" would be taken
    // for literal data and no response would come out.
    EXPECT_EQ(literal.Feed("* 1 FETCH (BODY[] {1000000}\r\n" + std::string(1000000, 'y') + ")\r\n").size(), 1u);
    EXPECT_FALSE(literal.Overlong());
}

// Tags are padded to four digits and grow beyond that without being cut. FormOf picks how a string
// may travel, and AString writes the atom and quoted forms.
TEST(ImapCommands, StringsAndTags)
{
    EXPECT_EQ(TagOf(1), "A0001");
    EXPECT_EQ(TagOf(12345), "A12345");
    struct Case {
        std::string text;
        TStringForm form;
        std::string astring;
    };
    // "@" and "." may stand in an atom; an empty string, blanks, brackets, braces and the
    // wildcards "%" and "*" force quotes, inside which a quote or backslash gets a backslash
    // before it. Octets beyond ASCII need a literal, so that row has no AString result to compare.
    const std::vector<Case> cases = {
        {"joe", TStringForm::Atom, "joe"},
        {"joe@example.org", TStringForm::Atom, "joe@example.org"},
        {"", TStringForm::Quoted, "\"\""},
        {"two words", TStringForm::Quoted, "\"two words\""},
        {"se\"cr\\et", TStringForm::Quoted, "\"se\\\"cr\\\\et\""},
        {"a(b)", TStringForm::Quoted, "\"a(b)\""},
        {"{5}", TStringForm::Quoted, "\"{5}\""},
        {"50%*", TStringForm::Quoted, "\"50%*\""},
        {"p\xc3\xa4ss", TStringForm::Literal, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormOf(c.text), c.form);
        if (c.form != TStringForm::Literal) {
            EXPECT_EQ(AString(c.text), c.astring);
        }
    }
    EXPECT_TRUE(HasLineBreakOrNul("a\rb"));
    // The length is given because a string built from the bare pointer would end at the NUL and
    // the check would have nothing to find.
    EXPECT_TRUE(HasLineBreakOrNul(std::string("a\0b", 3)));
    EXPECT_FALSE(HasLineBreakOrNul("a b"));
}

// Characters outside printable ASCII are written as base64 of their UTF-16 units between "&" and
// "-". For U+00FC the bits 000000 001111 110000 give "APw".
TEST(ImapCommands, FolderNamesInModifiedUtf7)
{
    struct Case {
        const char* utf8;
        const char* wire;  // nullptr: refused
    };
    // As "&" opens an encoded run, a plain one is written "&-". Value 63 is "," and not "/" as in
    // ordinary base64, so an encoded run cannot hold what looks like a folder separator; a real
    // "/" passes unchanged. Broken UTF-8 and control characters refuse the whole name instead of
    // being replaced.
    const Case cases[] = {
        {"INBOX", "INBOX"},
        {"Archive/2026", "Archive/2026"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"\xe5\x8f\xb0\xe5\x8c\x97", "&U,BTFw-"},            // the RFC's own example
        {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xf0\x9f\x93\xa8 Mail", "&2D3c6A- Mail"},           // outside the BMP: a surrogate pair
        {"\xc3\xa4\xc3\xb6\xc3\xbc", "&AOQA9gD8-"},
        {"bad\xc3", nullptr},                                 // cut UTF-8
        {"bad\xc0\xaf", nullptr},                             // overlong
        {"a\nb", nullptr},
        {"a\tb", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        const auto wire = FolderName(c.utf8);
        if (c.wire == nullptr) {
            EXPECT_FALSE(wire.has_value());
        } else {
            ASSERT_TRUE(wire.has_value());
            EXPECT_EQ(*wire, c.wire);
        }
    }
}

// A Date: header is turned into the fixed IMAP form with a two-digit day, seconds and a numeric
// zone; if it does not parse as a whole, the fetch time is used.
TEST(InternalDate, DateHeaderOrTheFetchTime)
{
    struct Case {
        const char* header;
        const char* date;  // nullptr: not a date, the fetch time is taken
    };
    // Short years follow the old mail rules: 99 is 1999, 21 is 2021 and 103 is 1900 + 103 = 2003.
    // Missing seconds become 00 and a leap second 60 becomes 59. The weekday is not held against
    // the date: 5 December 2026 is a Saturday, and the row that says Fri passes. Among the refused
    // rows, February 29 fails in 2023 but passes in 2024, and a zone is required, with minutes
    // below 60.
    const Case cases[] = {
        {"Thu, 13 Feb 1969 23:32:54 -0330", "13-Feb-1969 23:32:54 -0330"},
        {"Fri, 25 Dec 2026 09:30:00 +0100", "25-Dec-2026 09:30:00 +0100"},
        {"25 Dec 2026 09:30:00 +0100", "25-Dec-2026 09:30:00 +0100"},
        {"  Fri ,  5   dec   2026  09:30 +0100 (CET)  ", "05-Dec-2026 09:30:00 +0100"},
        {"Fri, 25 Dec 2026 09:30:00\r\n +0100", "25-Dec-2026 09:30:00 +0100"},
        {"Thu,\r\n 13\r\n  Feb\r\n    1969\r\n 23:32\r\n  -0330 (Newfoundland Time)", "13-Feb-1969 23:32:00 -0330"},
        {"(day) Fri, (comment (nested)) 25 Dec 2026 09:30:00 +0100", "25-Dec-2026 09:30:00 +0100"},
        {"Mon, 1 Mar 99 12:00:00 GMT", "01-Mar-1999 12:00:00 +0000"},
        {"Mon, 1 Mar 21 12:00:00 UT", "01-Mar-2021 12:00:00 +0000"},
        {"1 Mar 103 12:00:00 EST", "01-Mar-2003 12:00:00 -0500"},
        {"1 Mar 2003 12:00:00 pdt", "01-Mar-2003 12:00:00 -0700"},
        {"1 Mar 2003 12:00:00 CDT", "01-Mar-2003 12:00:00 -0500"},
        {"1 Mar 2003 12:00:00 Z", "01-Mar-2003 12:00:00 +0000"},    // military: no information
        {"1 Mar 2003 12:00:00 CEST", "01-Mar-2003 12:00:00 +0000"},  // unknown name: likewise
        {"29 Feb 2024 23:59:60 +0000", "29-Feb-2024 23:59:59 +0000"},
        {"29 Feb 2023 10:00:00 +0000", nullptr},
        {"31 Apr 2023 10:00:00 +0000", nullptr},
        {"1 Foo 2023 10:00:00 +0000", nullptr},
        {"1 Mar 2023 24:00:00 +0000", nullptr},
        {"1 Mar 2023 10:60:00 +0000", nullptr},
        {"1 Mar 2023 10:00:00 +0160", nullptr},
        {"1 Mar 2023 10:00:00", nullptr},
        {"1 Mar 2023 10:00:00 +0000 junk", nullptr},
        {"1 Mar 2023 1:00:00 +0000", nullptr},
        {"1 Mar 1850 10:00:00 +0000", nullptr},
        {"1 Mar 2023 10:00:00 +0000 (open", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    // The fetch time in a zone of its own, so that the fall-back shows it.
    ::setenv("TZ", "UTC+05:30", 1);
    ::tzset();
    // In TZ a plus sign means west of Greenwich, so "UTC+05:30" is five and a half hours behind:
    // 09:30 UTC becomes 04:00 with zone -0530, the text expected for each refused header.
    const std::time_t fetched = 1798191000;  // 2026-12-25 09:30:00 UTC
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(InternalDateOf(c.header, fetched), c.date != nullptr ? c.date : "25-Dec-2026 04:00:00 -0530");
    }
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace fervane::imap
