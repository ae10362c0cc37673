/*
 * Table-driven checks of three groups of string functions: password scrambling and its reverse,
 * the configuration file's name derived from the program's path, and the escaping that turns free
 * text into a single file name. Inputs are literals or built in the test itself, and no fixture or
 * state is shared, so the order of the tests does not matter.
 */
#include "mailboxes/ConfigFileName.h"
#include "mailboxes/Password.h"
#include "mailboxes/SafeFileName.h"

#include <gtest/gtest.h>

namespace fervane::mailboxes {
namespace {

TEST(Password, ScrambleRoundTrip)
{
    // The explicit length 3 keeps the leading NUL byte, which would otherwise end the literal at
    // once. The last entry is itself made of hexadecimal digits and must still come back
    // unchanged.
    const std::vector<std::string> passwords = {"abc", "x", "pässwörd", "  spaced  ", std::string("\x00\xff\x7f", 3), "0123456789ABCDEF"};
    for (const std::string& password : passwords) {
        std::string stored = ScramblePassword(password);
        // Two digits stand for each byte, not each letter: "abc" gives 6, and an umlaut in UTF-8
        // gives 4.
        EXPECT_EQ(stored.size(), password.size() * 2);
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
        EXPECT_NE(stored, password);
        EXPECT_EQ(UnscramblePassword(stored), password);
    }
    EXPECT_EQ(ScramblePassword(""), "");
    EXPECT_EQ(UnscramblePassword(""), "");
}

TEST(Password, UnscrambleRules)
{
    // The scrambled form is computed, not written out, so the rows below test the reading rules
    // without fixing the digits.
    std::string abc = ScramblePassword("abc");
    ASSERT_EQ(abc.size(), 6u);
    std::string lower = abc;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Decoding is all or nothing: one bad pair at the end returns the whole stored text, including
    // the valid pairs before it.
    struct Row { const char* name; std::string stored; std::string expected; } rows[] = {
        {"lower-case digits", lower, "abc"},
        {"odd length: last character ignored", abc + "7", "abc"},
        {"non-hex in a pair: plain text", "secret", "secret"},
        {"non-hex in the last pair only", abc.substr(0, 4) + "G1", abc.substr(0, 4) + "G1"},
        // "ab", "cd", "ef" are hexadecimal pairs, so this is taken as scrambled; "g" is ignored.
        {"hex-looking plain text", "abcdefg", UnscramblePassword("abcdef")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(UnscramblePassword(row.stored), row.expected) << row.name;
}

TEST(ConfigFileName, NamedAfterTheProgramFile)
{
    // The name is cut at its first dot after the first character, so "FERVANE.BETA.EXE" loses both
    // endings while ".hidden" keeps its dot. Dots in folder names play no part.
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

TEST(SafeFileName, StaysInsideItsFolder)
{
    // Dots are escaped only when they are the whole name; beside other characters they stay, as in
    // "..%2F..%2Fetc - x".
    struct Row { std::string name; std::string expected; } rows[] = {
        {"user - pop.example.org", "user - pop.example.org"},
        {"dom/user - pop", "dom%2Fuser - pop"},
        {"../../etc - x", "..%2F..%2Fetc - x"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {std::string("a\0b\n", 4), "a%00b%0A"},
        {"100% - x", "100%25 - x"},  // so that "100%2F" and "100/" stay apart
    };
    for (const Row& row : rows) {
        std::string safe = SafeFileName(row.name);
        EXPECT_EQ(safe, row.expected);
        EXPECT_EQ(safe.find('/'), std::string::npos);
    }
    EXPECT_NE(SafeFileName("a/b"), SafeFileName("a%2Fb"));
}

// A long user ID and server give a name that still fits one file name with
// ".uid" and ".tmp" behind it; names that differ anywhere stay apart.
TEST(SafeFileName, LongNamesAreCutWithTheirHash)
{
    // 150 + 3 + 150 = 303 characters, none of which needs escaping.
    const std::string longName = std::string(150, 'u') + " - " + std::string(150, 's');
    const std::string safe = SafeFileName(longName);
    EXPECT_EQ(safe.size(), kMaxSafeFileName);
    EXPECT_EQ(safe.substr(0, 150), std::string(150, 'u'));
    // A percent sign in the input comes out as "%25", so "%~" marks a cut name and cannot result
    // from escaping.
    EXPECT_NE(safe.find("%~"), std::string::npos);
    EXPECT_NE(SafeFileName(longName + "x"), safe);
    // The two names differ only in their last character, far behind the cut, so only the hash can
    // tell them apart.
    EXPECT_NE(SafeFileName(std::string(300, '/')), SafeFileName(std::string(299, '/') + "."));
    EXPECT_LE(SafeFileName(std::string(300, '/')).size(), kMaxSafeFileName);
    // A name of exactly the maximum length is left whole.
    EXPECT_EQ(SafeFileName(std::string(kMaxSafeFileName, 'a')), std::string(kMaxSafeFileName, 'a'));
}

}  // namespace
}  // namespace fervane::mailboxes
