// Where the program home and the configuration folder come from.
#include "support/host/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace fervane::host {
namespace {

// Sets the variables of one case and puts the old values back afterwards.
class Environment {
public:
    // Each case starts with all four variables unset, so the tester's own shell cannot decide the
    // outcome. An unset variable is saved as nullopt, which keeps it apart from one that is set
    // but empty.
    Environment()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, since the pointer from getenv need not stay
            // valid after the environment changes.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~Environment()
    {
        // The constructor pushed one entry per name in the order of kNames, so the same index fits
        // both.
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
        // Comes after the variables are back, so that a home taken from them is not the one of the
        // finished case.
        InitProgramHome({});
    }
    // A null value leaves the variable as the constructor left it, unset; it does not remove a
    // value set earlier in the same case.
    static void Set(const char* name, const char* value)
    {
        if (value)
            ::setenv(name, value, 1);
    }

    static constexpr const char* kNames[] = {"HOME", "FERVANE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

private:
    std::vector<std::optional<std::string>> saved_;
};

TEST(Paths, HomeAndConfigurationFolder)
{
    // The user database gives the home expected when HOME is unset, empty or relative. The path is
    // copied into a string because getpwuid returns storage that a later lookup may overwrite.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_dir && entry->pw_dir[0] == '/') << "the test user has a home in the database";
    const std::string pw = entry->pw_dir;

    struct Row {
        const char* what;
        const char* home;  // nullptr: unset
        const char* fervaneHome;
        const char* xdgData;
        const char* xdgConfig;
        std::string commandLine;
        std::string wantHome;
        std::string wantConfig;
        bool portable;
    };
    // The last row sets every source at once and shows the order: the command line wins over
    // FERVANE_HOME and the XDG folders. Either of the first two makes one folder serve as home and
    // configuration folder and turns portable mode on. Trailing slashes go, so /x// becomes /x.
    const Row rows[] = {
        {"HOME", "/h", nullptr, nullptr, nullptr, "", "/h/.local/share/fervane", "/h/.config", false},
        {"HOME with a trailing slash", "/h/", nullptr, nullptr, nullptr, "", "/h/.local/share/fervane", "/h/.config",
         false},
        // cron and service managers may start the program without HOME.
        {"HOME unset", nullptr, nullptr, nullptr, nullptr, "", pw + "/.local/share/fervane", pw + "/.config", false},
        {"HOME empty", "", nullptr, nullptr, nullptr, "", pw + "/.local/share/fervane", pw + "/.config", false},
        {"HOME relative", "h", nullptr, nullptr, nullptr, "", pw + "/.local/share/fervane", pw + "/.config", false},
        {"XDG folders need no HOME", nullptr, nullptr, "/d", "/c", "", "/d/fervane", "/c", false},
        {"a relative XDG folder is ignored", "/h", nullptr, "d", "c", "", "/h/.local/share/fervane", "/h/.config",
         false},
        {"FERVANE_HOME", nullptr, "/f/", nullptr, nullptr, "", "/f", "/f", true},
        {"--home first", "/h", "/f", "/d", "/c", "/x//", "/x", "/x", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Built inside the loop, so its destructor restores everything before the next row begins.
        Environment env;
        Environment::Set("HOME", row.home);
        Environment::Set("FERVANE_HOME", row.fervaneHome);
        Environment::Set("XDG_DATA_HOME", row.xdgData);
        Environment::Set("XDG_CONFIG_HOME", row.xdgConfig);
        EXPECT_TRUE(InitProgramHome(row.commandLine));
        EXPECT_EQ(ProgramHome(), row.wantHome);
        EXPECT_EQ(ConfigFolder(), row.wantConfig);
        EXPECT_EQ(PortableMode(), row.portable);
    }
}

}  // namespace
}  // namespace fervane::host
