/*
 * Checks four small groups of functions that turn settings into text and back: password
 * scrambling, password loading from a parsed document, the configuration file's name, and the TLS
 * mode of a connection. Most tests loop over a table of input and expected result, and a failed
 * row prints its name or input. The scrambling tests build their input with ScramblePassword
 * itself, so they pin the stored form's mark, length and digits rather than fixed scrambled text.
 * The tests share no state and can run in any order.
 */
#include "settings/ConfigFileName.h"
#include "settings/Password.h"
#include "settings/SecuritySetting.h"
#include "support/host/IniDocument.h"

#include <gtest/gtest.h>

namespace fervane::settings {
namespace {

TEST(Password, ScrambleRoundTrip)
{
    const std::string mark = kScrambledMark;
    // The NUL string needs its explicit length 3, or it would end at its first byte. The last
    // entry is a password that itself looks like a stored value; scrambling must still mark it
    // again, so that unscrambling removes one layer only and gives the text back.
    const std::vector<std::string> passwords = {"abc", "x", "pässwörd", "  spaced  ", std::string("\x00\xff\x7f", 3),
                                                "0123456789ABCDEF", mark + "41"};
    for (const std::string& password : passwords) {
        std::string stored = ScramblePassword(password);
        ASSERT_EQ(stored.substr(0, mark.size()), mark);
        const std::string digits = stored.substr(mark.size());
        EXPECT_EQ(digits.size(), password.size() * 2);
        EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
        EXPECT_EQ(UnscramblePassword(stored), password);
    }
    // An empty password gets no mark, so it is stored as an empty value.
    EXPECT_EQ(ScramblePassword(""), "");
    EXPECT_EQ(UnscramblePassword(""), "");
}

// Marked values are scrambled; unmarked ones only in the older form that
// reads back exactly; everything else is a password typed in plain text.
TEST(Password, UnscrambleRules)
{
    const std::string mark = kScrambledMark;
    const std::string abc = ScramblePassword("abc").substr(mark.size());  // the older, unmarked form
    ASSERT_EQ(abc.size(), 6u);
    std::string lower = abc;
    // Only the digits A to F change here. The rows below expect "abc" from the upper-case form and
    // the unchanged text from the lower-case one, so the scrambled "abc" must hold at least one
    // letter. The cast keeps tolower away from negative values.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Behind a mark, digits of either case count, but an odd number of them or a non-digit makes
    // the whole value, mark included, the password.
    struct Row { const char* name; std::string stored; std::string expected; } rows[] = {
        {"marked", mark + abc, "abc"},
        {"marked, lower-case digits", mark + lower, "abc"},
        {"marked, but no digits behind: plain text", mark + "xyz", mark + "xyz"},
        {"marked, odd length: plain text", mark + abc + "7", mark + abc + "7"},
        {"older form", abc, "abc"},
        {"older form of a non-ASCII password", ScramblePassword("pässwörd").substr(mark.size()), "pässwörd"},
        // Hexadecimal digits that do not read back exactly are typed passwords.
        {"PIN", "1234", "1234"},
        {"all zeros", "0000", "0000"},
        {"date", "20251224", "20251224"},
        {"hex word", "C0FFEE", "C0FFEE"},
        {"lower-case hex word", "deadbeef", "deadbeef"},
        {"lower-case older form", lower, lower},
        {"odd length", abc + "7", abc + "7"},
        {"non-hex", "secret", "secret"},
        {"non-hex in the last pair only", abc.substr(0, 4) + "G1", abc.substr(0, 4) + "G1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(UnscramblePassword(row.stored), row.expected) << row.name;
}

// What a key holds, read with LoadPassword: plain text keeps every
// character after the "=", scrambled forms lose the file's blanks around them.
TEST(Password, LoadPasswordFromTheFile)
{
    const std::string marked = ScramblePassword("s3cret");
    struct Row { const char* name; std::string line; std::string expected; } rows[] = {
        {"marked", "Pw=" + marked, "s3cret"},
        {"marked with blanks around", "Pw=  " + marked + " ", "s3cret"},
        {"older form", "Pw=" + marked.substr(std::string(kScrambledMark).size()), "s3cret"},
        {"plain hex digits", "Pw=20251224", "20251224"},
        {"plain with blanks", "Pw= 1234 ", " 1234 "},
    };
    for (const Row& row : rows) {
        const host::IniDocument doc = host::IniDocument::Parse("[S]\n" + row.line + "\n");
        EXPECT_EQ(LoadPassword(doc, "S", "Pw"), row.expected) << row.name;
    }
    // The fallback answers for a key that is absent from its section.
    EXPECT_EQ(LoadPassword(host::IniDocument::Parse("[S]\n"), "S", "Pw", "fallback"), "fallback");
}

TEST(ConfigFileName, NamedAfterTheProgramFile)
{
    // The directory goes first, so the dot in "My.Folder" does not count. The name is then cut at
    // its first dot and lower-cased: "FERVANE.BETA.EXE" gives "fervane". A dot that starts the
    // name is no cut, or ".hidden" would leave nothing.
    struct Row { const char* program; const char* expected; } rows[] = {
        {"fervane", "fervane.ini"},  // no dot: the whole name, not just ".ini"
        {"/usr/local/bin/fervane", "fervane.ini"},
        {"C:/Tools/FERVANE.BETA.EXE", "fervane.ini"},
        {"Fervane.exe", "fervane.ini"},
        {"/opt/My.Folder/Agent", "agent.ini"},
        {".hidden", ".hidden.ini"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ConfigFileName(row.program), row.expected) << row.program;
}

TEST(SecuritySetting, ValuesReadAndWritten)
{
    // Case and a trailing blank are ignored, and text that is not recognised asks for StartTls
    // instead of falling back to an unencrypted connection.
    const struct {
        const char* text;
        TTlsMode mode;
    } cases[] = {
        {"", TTlsMode::None},       {"None", TTlsMode::None},     {"none ", TTlsMode::None},
        {"STLS", TTlsMode::StartTls}, {"starttls", TTlsMode::StartTls}, {"TLS", TTlsMode::Implicit},
        {"ssl", TTlsMode::Implicit},  {"SMTPS", TTlsMode::Implicit},  {"yes please", TTlsMode::StartTls},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSecurity(c.text), c.mode) << c.text;
    EXPECT_EQ(SecurityText(TTlsMode::StartTls, false), "STLS");
    EXPECT_EQ(SecurityText(TTlsMode::StartTls, true), "STARTTLS");
    EXPECT_EQ(ParseSecurity(SecurityText(TTlsMode::Implicit, true)), TTlsMode::Implicit);
    // The second argument selects SMTP: implicit TLS is port 995 without it and 465 with it.
    EXPECT_EQ(DefaultPort(TTlsMode::Implicit, false), 995);
    EXPECT_EQ(DefaultPort(TTlsMode::StartTls, true), 587);
    EXPECT_EQ(DefaultPort(TTlsMode::Implicit, true), 465);
    EXPECT_EQ(DefaultPort(TTlsMode::None, true), 25);
}

}  // namespace
}  // namespace fervane::settings
