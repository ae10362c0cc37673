#include "settings/KeyringPasswords.h"

#include "settings/MailboxSettings.h"
#include "settings/NumberSettings.h"
#include "settings/Password.h"
#include "settings/SettingRow.h"
#include "support/host/DesktopKeyring.h"
#include "support/host/IniDocument.h"
#include "tests/fixtures/MemoryKeyring.h"
#include "tests/fixtures/SecretService.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace fervane::settings {
namespace {

const TSettingRow<TMailboxSettings> kRows[] = {
    {.key = "User Password", .kind = TSettingKind::Password, .member = &TMailboxSettings::FPassword},
};

std::string Load(const host::IniDocument& doc, const std::string& section)
{
    TMailboxSettings values;
    LoadRows<TMailboxSettings>(kRows, doc, section, values, TMissingKey::Default);
    return values.FPassword;
}

void Save(host::IniDocument& doc, const std::string& section, const std::string& password)
{
    TMailboxSettings values;
    values.FPassword = password;
    SaveRows<TMailboxSettings>(kRows, doc, section, values, false);
}

// A keyring in use and the log lines the settings wrote, for one test.
class KeyringPasswords : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPasswordKeyring(&keyring_);
        SetSettingsReporter([this](const std::string& text) { log_.push_back(text); });
    }
    void TearDown() override
    {
        SetPasswordKeyring(nullptr);
        SetSettingsReporter({});
    }
    // Another run: nothing remembered of the keyring.
    void Restart() { SetPasswordKeyring(&keyring_); }

    testing::MemoryKeyring keyring_;
    std::vector<std::string> log_;
};

// Two mailboxes, two entries; the file holds only the reference; another
// run reads them back, and a read again asks the keyring nothing.
TEST_F(KeyringPasswords, SavedIntoTheKeyringAndReadBack)
{
    host::IniDocument doc;
    Save(doc, "alice - pop.example.org", "s3cret");
    Save(doc, "Bob - pop.example.org", "other");
    EXPECT_EQ(doc.Serialize(), "[alice - pop.example.org]\nUser Password={keyring}\n"
                               "[Bob - pop.example.org]\nUser Password={keyring}\n");
    EXPECT_EQ(keyring_.entries, (std::map<std::string, std::string>{
                                    {"alice - pop.example.org/User Password", "s3cret"},
                                    {"bob - pop.example.org/User Password", "other"}}));
    Restart();
    EXPECT_EQ(Load(doc, "alice - pop.example.org"), "s3cret");
    EXPECT_EQ(Load(doc, "BOB - pop.example.org"), "other");  // sections match without regard to case
    const int reads = keyring_.reads;
    EXPECT_EQ(Load(doc, "alice - pop.example.org"), "s3cret");
    EXPECT_EQ(keyring_.reads, reads);
    EXPECT_TRUE(log_.empty());
}

// Values of older files are read as before and go into the keyring at the
// next save.
TEST_F(KeyringPasswords, OldValuesMovedAtTheNextSave)
{
    const std::string scrambled = ScramblePassword("s3cret");
    for (const std::string& stored :
         {scrambled, scrambled.substr(std::string(kScrambledMark).size()), std::string("s3cret")}) {
        host::IniDocument doc = host::IniDocument::Parse("[a - b]\nUser Password=" + stored + "\n");
        const std::string password = Load(doc, "a - b");
        EXPECT_EQ(password, "s3cret") << stored;
        Save(doc, "a - b", password);
        EXPECT_EQ(doc.ReadString("a - b", "User Password", ""), kKeyringMark) << stored;
        EXPECT_EQ(keyring_.entries["a - b/User Password"], "s3cret") << stored;
        keyring_.entries.clear();
        Restart();
    }
}

// A refusing keyring: scrambled into the file, said once in the log, the
// password never in it.
TEST_F(KeyringPasswords, RefusingKeyringFallsBackToTheScrambledValue)
{
    keyring_.refusing = true;
    host::IniDocument doc;
    doc.SetFileName("/home/u/fervane.ini");
    Save(doc, "a - b", "s3cret");
    Save(doc, "c - d", "other");
    EXPECT_EQ(doc.ReadString("a - b", "User Password", ""), ScramblePassword("s3cret"));
    EXPECT_EQ(Load(doc, "c - d"), "other");
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("scrambled into /home/u/fervane.ini"), std::string::npos) << log_[0];
    EXPECT_NE(log_[0].find("locked"), std::string::npos) << log_[0];
    EXPECT_EQ(log_[0].find("s3cret"), std::string::npos) << log_[0];
}

// A reference without its entry reads as no password, never as the mark,
// with a line that names the mailbox; one that cannot be read now stays
// in the file so that the password is there again with the keyring.
TEST_F(KeyringPasswords, ReferenceWithoutItsPassword)
{
    host::IniDocument doc = host::IniDocument::Parse("[a - b]\nUser Password={keyring}\n"
                                                     "[Main Options]\nUser Password= {keyring} \n");
    EXPECT_EQ(Load(doc, "a - b"), "");
    EXPECT_EQ(Load(doc, "Main Options"), "");
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_NE(log_[0].find("the password of mailbox \"a - b\" is not in the keyring: enter it in Setup"),
              std::string::npos)
        << log_[0];
    EXPECT_NE(log_[1].find("the SMTP password is not in the keyring"), std::string::npos) << log_[1];
    Save(doc, "a - b", "");  // gone for good: the reference goes too
    EXPECT_EQ(doc.ReadString("a - b", "User Password", "?"), "");

    doc.Set("a - b", "User Password", kKeyringMark);
    keyring_.entries["a - b/User Password"] = "s3cret";
    keyring_.refusing = true;
    Restart();
    EXPECT_EQ(Load(doc, "a - b"), "");
    EXPECT_NE(log_.back().find("cannot be reached (locked)"), std::string::npos) << log_.back();
    Save(doc, "a - b", "");
    EXPECT_EQ(doc.ReadString("a - b", "User Password", ""), kKeyringMark);
    keyring_.refusing = false;
    Restart();
    EXPECT_EQ(Load(doc, "a - b"), "s3cret");

    SetPasswordKeyring(nullptr);  // built without a keyring
    EXPECT_EQ(Load(doc, "a - b"), "");
}

// A password cleared by the user removes its entry.
TEST_F(KeyringPasswords, ClearedPasswordRemovesTheEntry)
{
    host::IniDocument doc;
    Save(doc, "a - b", "s3cret");
    Save(doc, "a - b", "");
    EXPECT_TRUE(keyring_.entries.empty());
    EXPECT_EQ(doc.ReadString("a - b", "User Password", "?"), "");
}

// Through the desktop's keyring with no session bus: the scrambled value
// at once, with the line saying where it went.
TEST(KeyringPasswordsDesktop, NoSessionBusWritesScrambled)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fervane-bus", 1);
    const auto keyring = host::MakeDesktopKeyring("fervane");
    if (!keyring)
        GTEST_SKIP() << "built without secret-service support";
    std::vector<std::string> log;
    SetSettingsReporter([&](const std::string& text) { log.push_back(text); });
    SetPasswordKeyring(keyring.get());
    host::IniDocument doc;
    Save(doc, "a - b", "s3cret");
    Save(doc, "c - d", "other");
    SetPasswordKeyring(nullptr);
    SetSettingsReporter({});
    EXPECT_EQ(doc.ReadString("a - b", "User Password", ""), ScramblePassword("s3cret"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("no session bus"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("written scrambled into the configuration file"), std::string::npos) << log[0];
}

// The whole way through a real secret service: an old scrambled value goes
// into the keyring, the file holds only the reference, another process sees
// the entry under the program's name, another run reads it back.
TEST(KeyringPasswordsDesktop, OldFileMovedIntoARealSecretService)
{
    if (!host::MakeDesktopKeyring("probe"))
        GTEST_SKIP() << "built without secret-service support";
    if (!testing::SecretService::available()) {
        const char* required = std::getenv("FERVANE_REQUIRE_SERVERS");
        if (required && std::string(required) == "1")
            FAIL() << "dbus-daemon, gnome-keyring-daemon or dbus-send is not installed";
        GTEST_SKIP() << "dbus-daemon, gnome-keyring-daemon or dbus-send is not installed";
    }
    testing::SecretService service;
    std::string problem;
    ASSERT_TRUE(service.start(&problem)) << problem;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", service.busAddress().c_str(), 1);
    std::signal(SIGTERM, SIG_IGN);  // sent when the bus goes at the end

    host::IniDocument doc = host::IniDocument::Parse("[u - pop.example.org]\nUser Password=" +
                                                     ScramblePassword("pässwörd") + "\n");
    {
        const auto keyring = host::MakeDesktopKeyring("fervane");
        SetPasswordKeyring(keyring.get());
        Save(doc, "u - pop.example.org", Load(doc, "u - pop.example.org"));
        SetPasswordKeyring(nullptr);
    }
    EXPECT_EQ(doc.Serialize(), "[u - pop.example.org]\nUser Password={keyring}\n");
    const std::string found =
        service.run({"secret-tool", "search", "--all", "server", "fervane", "user", "u - pop.example.org/User Password"});
    EXPECT_NE(found.find("secret = pässwörd"), std::string::npos) << found;
    const auto keyring = host::MakeDesktopKeyring("fervane");
    SetPasswordKeyring(keyring.get());
    EXPECT_EQ(Load(doc, "u - pop.example.org"), "pässwörd");
    SetPasswordKeyring(nullptr);
}

}  // namespace
}  // namespace fervane::settings
