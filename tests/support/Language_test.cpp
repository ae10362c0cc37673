/*
 * Runs the language loader against small .mlg files written into a temporary folder that serves as
 * the program home. The fixture sets that home before each test, and afterwards drops the language
 * and resets the home, since both outlive the test object. The tests cover no language, a loaded
 * file, failed loads and a newly started file, and read the outcome through the state, the name
 * and GetLangString.
 */
#include "support/Language.h"

#include "support/host/IniFile.h"
#include "support/host/Paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

namespace fervane::support {
namespace {

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        host::InitProgramHome(dir_.path().toStdString());
    }
    void TearDown() override
    {
        // Without these two calls the next test would start with this one's language and with a
        // home that QTemporaryDir is about to delete.
        LoadLanguage("", 0);
        host::InitProgramHome({});
    }
    std::string Home() const { return dir_.path().toStdString(); }
    void Put(const std::string& name, const std::string& text) const
    {
        // The unnamed stream is destroyed at the end of the statement, so the text is on disk
        // before a test loads the file.
        std::ofstream(Home() + "/" + name) << text;
    }
    QTemporaryDir dir_;
};

TEST_F(LanguageTest, NoLanguageGivesDefaults)
{
    ASSERT_TRUE(LoadLanguage("", 0));
    EXPECT_EQ(LanguageState(), lsNone);
    EXPECT_EQ(GetLangString("sNewBox", "New Mailbox"), "New Mailbox");
}

TEST_F(LanguageTest, LoadedFileSuppliesTextsAndDefaultsForMissingKeys)
{
    const std::string german = "[MULTILINGUAL INIT]\nLanguageName=Deutsch\nGeneratorVer=1.0a\nCharset=2\n"
                               "[RESOURCE STRINGS]\nsNewBox=Neues Postfach\nsModifyBox=%s bearbeiten\n";
    Put("German.mlg", german);
    Put("German.MLG", german);  // a name holding ".MLG" is used unchanged
    struct Row { const char* name; } rows[] = {{"German"}, {"German.MLG"}, {"German.mlg"}};
    for (const Row& row : rows) {
        std::string error;
        ASSERT_TRUE(LoadLanguage(row.name, 0, &error)) << row.name;
        EXPECT_EQ(LanguageState(), lsLoaded);
        // The name follows the argument up to its extension, not the LanguageName=Deutsch inside
        // the file.
        EXPECT_EQ(LanguageName(), "German") << row.name;
        EXPECT_EQ(LanguageCharset(), 2);
        EXPECT_EQ(GetLangString("sNewBox", "New Mailbox"), "Neues Postfach");
        EXPECT_EQ(GetLangString("sError", "Error"), "Error");
    }
    EXPECT_EQ(LanguageFile(), Home() + "/German.mlg");
    // The test for the extension is case-sensitive: German.Mlg gets ".mlg" appended.
    std::string error;
    EXPECT_FALSE(LoadLanguage("German.Mlg", 0, &error));
    EXPECT_EQ(error, "Can't load language");
}

TEST_F(LanguageTest, FailuresLeaveNoLanguage)
{
    // Broken.mlg has a LanguageName but no GeneratorVer, Good.mlg the reverse: it is the missing
    // GeneratorVer that makes a load fail.
    Put("Broken.mlg", "[MULTILINGUAL INIT]\nLanguageName=Broken\n[RESOURCE STRINGS]\nsNewBox=X\n");
    Put("Good.mlg", "[MULTILINGUAL INIT]\nGeneratorVer=1.0a\n[RESOURCE STRINGS]\nsNewBox=Y\n");
    for (const char* name : {"Missing", "Broken"}) {
        // Loaded anew in each round, so that lsNone below proves that a failed load also drops the
        // language that was there before.
        ASSERT_TRUE(LoadLanguage("Good", 0));
        std::string error;
        EXPECT_FALSE(LoadLanguage(name, 0, &error)) << name;
        EXPECT_EQ(error, "Can't load language");
        EXPECT_EQ(LanguageState(), lsNone);
        EXPECT_EQ(GetLangString("sNewBox", "New Mailbox"), "New Mailbox");
    }
}

TEST_F(LanguageTest, ModeOneStartsANewFile)
{
    ASSERT_TRUE(LoadLanguage("French.new", 1));
    EXPECT_EQ(LanguageState(), lsGenerating);
    // The name ends at the dot but the file keeps the whole argument: French.new gives the name
    // French and the file French.new.mlg.
    EXPECT_EQ(LanguageName(), "French");
    EXPECT_EQ(GetLangString("sNewBox", "New Mailbox"), "New Mailbox");
    std::ifstream in(Home() + "/French.new.mlg");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[MULTILINGUAL INIT]\nLanguageName=French\nGeneratorVer=1.0a\nCharset=1\n");
    // Once started, it loads as a language file.
    ASSERT_TRUE(LoadLanguage("French.new", 0));
    EXPECT_EQ(LanguageState(), lsLoaded);
}

}  // namespace
}  // namespace fervane::support
