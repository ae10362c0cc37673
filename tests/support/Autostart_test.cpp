/*
 * Checks the text of the program's autostart entry first and then the entry as a file.
 * ExecArgument quotes one path, AutostartEntry puts the whole entry together from such paths, and
 * AutostartIsOurs reads an Exec line back to decide whether it starts this program. The last test
 * runs writing, finding and removing against a temporary folder that XDG_CONFIG_HOME points to, so
 * the user's own autostart folder stays out of it. That ownership check is what keeps writing and
 * removing away from a foreign entry.
 */
#include "support/host/Autostart.h"

#include "support/host/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fervane::host {
namespace {

// A file that cannot be opened reads as an empty string here, the same as an empty file.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each path as an Exec line must write it: the desktop entry's quoting, "%"
// doubled, then the backslashes of the string value doubled once more.
TEST(Autostart, ExecArgumentsFollowTheDesktopEntryRules)
{
    // Traced for "$": it forces the quotes and becomes \$, and the second doubling makes that \\$.
    // A backslash goes from one to two and then to four. "%" is doubled but needs no quotes by
    // itself. An empty argument is written as two quotes, while an empty result means that the
    // argument cannot be written.
    const struct Row {
        std::string argument;
        std::string written;
    } rows[] = {
        {"/usr/bin/fervane", "/usr/bin/fervane"},
        {"/opt/my apps/fervane", "\"/opt/my apps/fervane\""},
        {"/opt/100%/fervane", "/opt/100%%/fervane"},
        {"/opt/100% sure/fervane", "\"/opt/100%% sure/fervane\""},
        {"/opt/$HOME/fervane", "\"/opt/\\\\$HOME/fervane\""},
        {"/opt/say \"hi\"/fervane", "\"/opt/say \\\\\"hi\\\\\"/fervane\""},
        {"/opt/back\\slash/fervane", "\"/opt/back\\\\\\\\slash/fervane\""},
        {"/opt/`cmd`/fervane", "\"/opt/\\\\`cmd\\\\`/fervane\""},
        {"/opt/it's/fervane", "\"/opt/it's/fervane\""},
        {"", "\"\""},
        {"/opt/new\nline/fervane", ""},  // no Exec line can carry it
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExecArgument(row.argument), row.written) << row.argument;
}

TEST(Autostart, EntryStartsThisProgramWithItsHomeAndKnowsItsOwn)
{
    const std::string text = AutostartEntry("/opt/my apps/fervane", "/home/u/My Mail");
    // The line breaks around each key pin it to a line of its own and to its full value.
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Fervane\n",
                             "\nExec=\"/opt/my apps/fervane\" --home \"/home/u/My Mail\"\n", "\nIcon=fervane\n",
                             "\nX-GNOME-Autostart-enabled=true\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    // An empty home leaves the --home option out altogether.
    EXPECT_NE(AutostartEntry("/usr/bin/fervane", "").find("\nExec=/usr/bin/fervane\n"), std::string::npos);
    // One path that cannot be written makes the whole entry empty, not just its Exec line.
    EXPECT_EQ(AutostartEntry("/opt/bad\npath", ""), "");

    // Read back, the entry names the program it was written for, whatever
    // its path holds.
    for (const std::string program : {"/usr/bin/fervane", "/opt/my $apps/100%/say \"hi\"\\/test-binary"}) {
        // The second program is not called fervane, so only its full path, unquoted correctly, can
        // make the entry ours.
        EXPECT_TRUE(AutostartIsOurs(AutostartEntry(program, "/h"), program)) << program;
        EXPECT_FALSE(AutostartIsOurs(AutostartEntry(program + "x", "/h"), program)) << program;
    }
    // Any program file named fervane is ours; a wrapper is not.
    EXPECT_TRUE(AutostartIsOurs("[Desktop Entry]\nExec=/usr/local/bin/fervane --headless\n", "/other/fervane-test"));
    // What counts is the program that Exec starts, here sh, not a name inside its arguments.
    EXPECT_FALSE(AutostartIsOurs("[Desktop Entry]\nExec=sh -c 'fervane --headless'\n", "/usr/bin/fervane"));
    EXPECT_FALSE(AutostartIsOurs("[Desktop Entry]\nName=Fervane\n", "/usr/bin/fervane"));
}

class AutostartFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Unset and set but empty are different states, and TearDown has to bring back the right
        // one.
        had_ = old != nullptr;
        // Copied, because the pointer from getenv may no longer hold the old value after setenv.
        old_ = old ? old : "";
        config_ = dir_.path().toStdString() + "/config";  // not there yet
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override
    {
        if (had_)
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    QTemporaryDir dir_;
    std::string config_;
    std::string old_;
    bool had_ = false;
};

TEST_F(AutostartFile, WrittenAtomicallyRemovedOnlyWhenOurs)
{
    const std::string path = AutostartPath();
    EXPECT_EQ(path, config_ + "/autostart/fervane.desktop");
    const std::string program = "/opt/my apps/fervane";
    std::string error;
    EXPECT_FALSE(AutostartPresent());
    // Having no entry counts as success, so removal can be repeated.
    EXPECT_TRUE(RemoveAutostart(program, error)) << "nothing to remove";

    ASSERT_TRUE(WriteAutostart(program, "/home/u/mail", error)) << error;
    EXPECT_TRUE(AutostartPresent());
    EXPECT_EQ(ReadText(path), AutostartEntry(program, "/home/u/mail"));
    EXPECT_EQ(QDir(QString::fromStdString(config_ + "/autostart")).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file left";
    ASSERT_TRUE(RemoveAutostart(program, error)) << error;
    EXPECT_FALSE(AutostartPresent());

    // An entry that starts something else is neither replaced nor removed.
    const std::string foreign = "[Desktop Entry]\nType=Application\nExec=sh -c 'fervane --headless'\n";
    // The stream creates no folders, so this needs the autostart folder that WriteAutostart made
    // to outlast the removal above.
    std::ofstream(path, std::ios::binary) << foreign;
    EXPECT_FALSE(WriteAutostart(program, "", error));
    EXPECT_NE(error.find("starts another program"), std::string::npos) << error;
    EXPECT_FALSE(RemoveAutostart(program, error));
    EXPECT_EQ(ReadText(path), foreign);
}

}  // namespace
}  // namespace fervane::host
