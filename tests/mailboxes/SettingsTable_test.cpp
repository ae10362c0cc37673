// Every row of the two settings tables, walked generically: a row added
// later is covered by these tests without a line of its own.
#include "mailboxes/SettingsTable.h"

#include "settings/NumberSettings.h"
#include "settings/SettingsKeys.h"
#include "support/host/IniDocument.h"
#include "support/host/IniFile.h"

#include "ConfigFileTest.h"

#include <map>
#include <set>

namespace fervane::mailboxes {
namespace {

const std::string kBox = "u - pop.example.org";

// The defaults of an empty file that are not the empty value of their kind.
const std::map<std::string, std::string> kDefaults = {
    {settings::kDeliveryInterval, "5"}, {settings::kSMTPPort, "25"},     {settings::kSMTPTimeout, "60"}, {settings::kLogErrorsToFile, "1"},
    {settings::kMessageSizeLimit, "1024"}, {settings::kPOP3Port, "110"}, {settings::kPOP3Timeout, "60"}, {settings::kUseLogFile, "1"},
};

// The keys written only when they hold a value, so that a plain setup keeps
// its file as it was; every other key is written with its default.
const std::set<std::string> kOnlyWhenSet = {
    settings::kSMTPSecurity,    settings::kSMTPUser,     settings::kSMTPPassword,          settings::kSMTPCertificateSHA256, settings::kSMTPTokenCommand,
    settings::kSMTPEnvelopeSender, settings::kHELOName,  settings::kPOP3Security,          settings::kPOP3CertificateSHA256, settings::kPOP3TokenCommand,
};

template <class S>
std::string ExpectedDefault(const settings::TSettingRow<S>& row)
{
    if (const auto found = kDefaults.find(row.key); found != kDefaults.end())
        return found->second;
    switch (row.kind) {
    case settings::TSettingKind::Flag: return "0";
    case settings::TSettingKind::Security: return "None";
    default: return "";
    }
}

// A value other than the default, of the row's kind.
template <class S>
std::string OtherValue(const settings::TSettingRow<S>& row)
{
    switch (row.kind) {
    case settings::TSettingKind::Number: return std::to_string(row.range.high);
    case settings::TSettingKind::Flag: return ExpectedDefault(row) == "1" ? "0" : "1";
    case settings::TSettingKind::Security: return "TLS";
    case settings::TSettingKind::List: return "a@example.org\nb@example.org|B";
    case settings::TSettingKind::Password: return " pass word ";  // every character after the "=" counts
    default: return std::string("value of ") + row.key + " = x";
    }
}

template <class S>
void LoadsItsDefaults(std::span<const settings::TSettingRow<S>> rows, const std::string& section)
{
    S loaded;
    settings::LoadRows(rows, host::IniDocument(), section, loaded, settings::TMissingKey::Default);
    for (const settings::TSettingRow<S>& row : rows) {
        EXPECT_EQ(settings::RowText(row, loaded), ExpectedDefault(row)) << row.key;
        if (row.kind == settings::TSettingKind::Number) {
            EXPECT_TRUE(row.range.Holds(*settings::RowNumber(row, loaded))) << row.key;
        }
    }
}

template <class S>
void RoundTrips(std::span<const settings::TSettingRow<S>> rows, const std::string& section)
{
    S entered;
    settings::LoadRows(rows, host::IniDocument(), section, entered, settings::TMissingKey::Default);
    for (const settings::TSettingRow<S>& row : rows)
        settings::SetRowText(row, entered, OtherValue(row));
    host::IniDocument doc;
    settings::SaveRows(rows, doc, section, entered, false);
    S loaded;
    settings::LoadRows(rows, doc, section, loaded, settings::TMissingKey::Default);
    for (const settings::TSettingRow<S>& row : rows) {
        EXPECT_EQ(settings::RowText(row, loaded), OtherValue(row)) << row.key;
        if (row.kind == settings::TSettingKind::Password) {
            EXPECT_EQ(doc.Serialize().find(OtherValue(row)), std::string::npos) << row.key << ": in plain text";
        }
    }
    // Back to the defaults: the keys written only when set go, the others stay.
    settings::SaveRows(rows, doc, section, settings::DefaultsOf(rows), false);
    for (const settings::TSettingRow<S>& row : rows) {
        const bool kept = doc.ReadString(section, row.key, "absent") != "absent";
        // An empty list has no numbered keys.
        EXPECT_EQ(kept, !kOnlyWhenSet.contains(row.key) && row.kind != settings::TSettingKind::List) << row.key;
    }
}

TEST(SettingsTable, EveryRowLoadsItsDefaultFromAnEmptyFile)
{
    LoadsItsDefaults(MainOptionRows(), settings::kMainOptions);
    LoadsItsDefaults(MailboxRows(), kBox);
    // The values before any load are the same defaults.
    settings::TSettings loaded;
    loaded.SMTPServer = "changed";
    settings::LoadRows(MainOptionRows(), host::IniDocument(), settings::kMainOptions, loaded, settings::TMissingKey::Default);
    EXPECT_EQ(loaded, settings::TSettings{});
}

TEST(SettingsTable, EveryRowRoundTripsAValueOtherThanItsDefault)
{
    RoundTrips(MainOptionRows(), settings::kMainOptions);
    RoundTrips(MailboxRows(), kBox);
}

class SettingsTableFile : public ConfigFileTest {
protected:
    // Every number row holding text that is no number: its default serves,
    // one report names key, section, file and text, and a save that is not
    // the user's own leaves the stored text.
    template <class S>
    void RefusedNumbersAreReported(std::span<const settings::TSettingRow<S>> rows, const std::string& section)
    {
        for (const settings::TSettingRow<S>& row : rows) {
            if (row.kind != settings::TSettingKind::Number)
                continue;
            SCOPED_TRACE(row.key);
            std::vector<std::string> reports;
            settings::SetSettingsReporter([&](const std::string& text) { reports.push_back(text); });
            const std::string stored = std::string("no number for ") + row.key;
            Put("[" + section + "]\n" + row.key + "=" + stored + "\n");
            host::IniFile ini(Path());
            host::IniDocument doc = ini.Load();
            S loaded;
            settings::LoadRows(rows, doc, section, loaded, settings::TMissingKey::Default);
            EXPECT_EQ(settings::RowText(row, loaded), ExpectedDefault(row));
            ASSERT_EQ(reports.size(), 1u);
            for (const std::string& part : {"\"" + std::string(row.key) + "\"", "[" + section + "]", Path(), stored})
                EXPECT_NE(reports[0].find(part), std::string::npos) << reports[0] << " lacks " << part;
            settings::SaveRows(rows, doc, section, loaded, false);
            EXPECT_EQ(doc.ReadString(section, row.key, ""), stored);
            settings::SaveRows(rows, doc, section, loaded, true);
            EXPECT_EQ(doc.ReadString(section, row.key, ""), ExpectedDefault(row));
        }
        settings::SetSettingsReporter({});
    }
};

TEST_F(SettingsTableFile, RefusedNumbersServeTheirDefaultAndAreReportedWithKeySectionAndFile)
{
    RefusedNumbersAreReported(MainOptionRows(), settings::kMainOptions);
    RefusedNumbersAreReported(MailboxRows(), kBox);
}

}  // namespace
}  // namespace fervane::mailboxes
