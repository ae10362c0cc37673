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

using namespace settings;

namespace {

const std::string kBox = "u - pop.example.org";

// The defaults of an empty file that are not the empty value of their kind.
const std::map<std::string, std::string> kDefaults = {
    {kDeliveryInterval, "5"}, {kSMTPPort, "25"},     {kSMTPTimeout, "60"}, {kLogErrorsToFile, "1"},
    {kMessageSizeLimit, "1024"}, {kPOP3Port, "110"}, {kPOP3Timeout, "60"}, {kUseLogFile, "1"},
    {kDesktopNotifications, "1"}, {kDeliverTo, "SMTP"}, {kIMAPPort, "993"}, {kIMAPSecurity, "TLS"},
    {kIMAPFolder, "INBOX"},
    {kDeleteAfterDays, "0"}, {kMaxMessagesPerSession, "0"},
};

// The keys written only when they hold a value, so that a plain setup keeps
// its file as it was; every other key is written with its default.
const std::set<std::string> kOnlyWhenSet = {
    kSMTPSecurity,    kSMTPUser,     kSMTPPassword,          kSMTPCertificateSHA256, kSMTPTokenCommand,
    kSMTPEnvelopeSender, kHELOName,  kPOP3Security,          kPOP3CertificateSHA256, kPOP3TokenCommand,
    kDeliverTo,       kIMAPServer,   kIMAPPort,              kIMAPSecurity,          kIMAPUser,
    kIMAPPassword,    kIMAPFolder,   kIMAPCertificateSHA256, kIMAPTokenCommand,
    kDeleteAfterDays, kMaxMessagesPerSession, kMaildirPath,  kSMTPPasswordCommand, kPOP3PasswordCommand,
    kIMAPPasswordCommand, kMdaCommand, kLmtpServer,
};

template <class S>
std::string ExpectedDefault(const TSettingRow<S>& row)
{
    if (const auto found = kDefaults.find(row.key); found != kDefaults.end())
        return found->second;
    switch (row.kind) {
    case TSettingKind::Flag: return "0";
    case TSettingKind::Security: return "None";
    default: return "";
    }
}

// A value other than the default, of the row's kind.
template <class S>
std::string OtherValue(const TSettingRow<S>& row)
{
    switch (row.kind) {
    case TSettingKind::Number: return std::to_string(row.range.high);
    case TSettingKind::Flag: return ExpectedDefault(row) == "1" ? "0" : "1";
    case TSettingKind::Security: return ExpectedDefault(row) == "TLS" ? "None" : "TLS";
    case TSettingKind::DeliverTo: return "IMAP";
    case TSettingKind::List: return "a@example.org\nb@example.org|B";
    case TSettingKind::Password: return " pass word ";  // every character after the "=" counts
    default: return std::string("value of ") + row.key + " = x";
    }
}

template <class S>
void LoadsItsDefaults(std::span<const TSettingRow<S>> rows, const std::string& section)
{
    S loaded;
    LoadRows(rows, host::IniDocument(), section, loaded, TMissingKey::Default);
    for (const TSettingRow<S>& row : rows) {
        EXPECT_EQ(RowText(row, loaded), ExpectedDefault(row)) << row.key;
        if (row.kind == TSettingKind::Number) {
            EXPECT_TRUE(row.range.Holds(*RowNumber(row, loaded))) << row.key;
        }
    }
}

template <class S>
void RoundTrips(std::span<const TSettingRow<S>> rows, const std::string& section)
{
    S entered;
    LoadRows(rows, host::IniDocument(), section, entered, TMissingKey::Default);
    for (const TSettingRow<S>& row : rows)
        SetRowText(row, entered, OtherValue(row));
    host::IniDocument doc;
    SaveRows(rows, doc, section, entered, false);
    S loaded;
    LoadRows(rows, doc, section, loaded, TMissingKey::Default);
    for (const TSettingRow<S>& row : rows) {
        EXPECT_EQ(RowText(row, loaded), OtherValue(row)) << row.key;
        if (row.kind == TSettingKind::Password) {
            EXPECT_EQ(doc.Serialize().find(OtherValue(row)), std::string::npos) << row.key << ": in plain text";
        }
    }
    // Back to the defaults: the keys written only when set go, the others stay.
    SaveRows(rows, doc, section, DefaultsOf(rows), false);
    for (const TSettingRow<S>& row : rows) {
        const bool kept = doc.ReadString(section, row.key, "absent") != "absent";
        // An empty list has no numbered keys.
        EXPECT_EQ(kept, !kOnlyWhenSet.contains(row.key) && row.kind != TSettingKind::List) << row.key;
    }
}

TEST(SettingsTable, EveryRowLoadsItsDefaultFromAnEmptyFile)
{
    LoadsItsDefaults(MainOptionRows(), kMainOptions);
    LoadsItsDefaults(MailboxRows(), kBox);
    // The values before any load are the same defaults.
    TSettings loaded;
    loaded.SMTPServer = "changed";
    LoadRows(MainOptionRows(), host::IniDocument(), kMainOptions, loaded, TMissingKey::Default);
    EXPECT_EQ(loaded, TSettings{});
}

TEST(SettingsTable, EveryRowRoundTripsAValueOtherThanItsDefault)
{
    RoundTrips(MainOptionRows(), kMainOptions);
    RoundTrips(MailboxRows(), kBox);
}

class SettingsTableFile : public ConfigFileTest {
protected:
    // Every number row holding text that is no number: its default serves,
    // one report names key, section, file and text, and a save that is not
    // the user's own leaves the stored text.
    template <class S>
    void RefusedNumbersAreReported(std::span<const TSettingRow<S>> rows, const std::string& section)
    {
        for (const TSettingRow<S>& row : rows) {
            if (row.kind != TSettingKind::Number)
                continue;
            SCOPED_TRACE(row.key);
            std::vector<std::string> reports;
            SetSettingsReporter([&](const std::string& text) { reports.push_back(text); });
            const std::string stored = std::string("no number for ") + row.key;
            Put("[" + section + "]\n" + row.key + "=" + stored + "\n");
            host::IniFile ini(Path());
            host::IniDocument doc = ini.Load();
            S loaded;
            LoadRows(rows, doc, section, loaded, TMissingKey::Default);
            EXPECT_EQ(RowText(row, loaded), ExpectedDefault(row));
            ASSERT_EQ(reports.size(), 1u);
            for (const std::string& part : {"\"" + std::string(row.key) + "\"", "[" + section + "]", Path(), stored})
                EXPECT_NE(reports[0].find(part), std::string::npos) << reports[0] << " lacks " << part;
            SaveRows(rows, doc, section, loaded, false);
            EXPECT_EQ(doc.ReadString(section, row.key, ""), stored);
            SaveRows(rows, doc, section, loaded, true);
            // A row kept only when it differs from its default goes instead.
            EXPECT_EQ(doc.ReadString(section, row.key, ""), row.omitDefault ? "" : ExpectedDefault(row));
        }
        SetSettingsReporter({});
    }
};

TEST_F(SettingsTableFile, RefusedNumbersServeTheirDefaultAndAreReportedWithKeySectionAndFile)
{
    RefusedNumbersAreReported(MainOptionRows(), kMainOptions);
    RefusedNumbersAreReported(MailboxRows(), kBox);
}

}  // namespace
}  // namespace fervane::mailboxes
