// The settings of delivery into an IMAP folder: the checks follow the choice
// (an IMAP mailbox needs its account, not destinations; an SMTP mailbox's
// IMAP keys are left alone; the SMTP server only while something goes by
// SMTP), the defaults that follow the security, a "Deliver To" that names
// neither way, the password in the keyring, and a section that never used
// the keys written exactly as it was.
#include "mailboxes/POP3Box.h"
#include "mailboxes/SettingsTable.h"
#include "mailboxes/SetupForm.h"

#include "ConfigFileTest.h"

#include "settings/KeyringPasswords.h"
#include "settings/NumberSettings.h"
#include "settings/Password.h"
#include "settings/SettingsKeys.h"
#include "support/host/IniDocument.h"
#include "support/host/IniFile.h"
#include "tests/fixtures/MemoryKeyring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace fervane::mailboxes {

using namespace settings;

namespace {

// The name is the user and the server joined by " - ", as DisplayName builds it. Tests that fill
// in a box by hand must set FUserID to "u" and FServer to "pop.example.org", or the save goes to
// another section than the one they read.
const std::string kSection = "u - pop.example.org";
// Holds all that the POP3 side needs, so a problem found in a test comes from what the test adds
// after it. It ends inside the section, and keys appended to it belong to that mailbox.
const std::string kPop3Part = "[" + kSection + "]\nPOP3 Server=pop.example.org\nUser ID=u\nUser Password=pw\n";
// The first line, "Deliver To=IMAP" with its line break, is 16 characters long. Tests that want
// another choice with the same account take substr(16), so the choice has to stay first and keep
// its length.
const std::string kImapAccount = "Deliver To=IMAP\nIMAP Server=imap.example.net\nIMAP User=me@example.net\n"
                                 "IMAP Password=app-pw\n";

// Collects the texts of problems in a list, where a test can count and compare them.
class TQuietSetup : public TSetupForm {
public:
    using TSetupForm::TSetupForm;
    // FormDestroy runs here while the object is still a TQuietSetup. A virtual call made from it,
    // such as one to ReportProblem, still reaches the override and the list; from the base
    // destructor it would no longer do so.
    ~TQuietSetup() override { FormDestroy(); }
    void ReportProblem(const TSettingsProblem& problem) override { shown.push_back(problem.text); }
    std::vector<std::string> shown;
};

class ImapDelivery : public ConfigFileTest {
protected:
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
    // path in a folder that was not created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
};

TEST_F(ImapDelivery, TheChecksFollowTheChoice)
{
    const std::string box = "Mailbox \"" + kSection + "\": ";
    const std::string mend = " Correct it in its settings.";
    // The section text is written last, so a row can also open a further mailbox section at its
    // end. A problem of nullopt means that the settings pass; otherwise the text must match in
    // full.
    struct Row {
        const char* what;
        std::string mainOptions;  // after [Main Options]
        std::string section;      // after the POP3 part
        std::optional<std::string> problem;
    };
    // The rows go through the ways of delivery in turn. SMTP and LMTP need destinations, and an
    // MDA command needs them only when it contains %T: "procmail -f %F" passes without any,
    // "deliver %T" does not. IMAP and Maildir need none. The SMTP server is asked for as soon as
    // one mailbox forwards or the postmaster is to be warned, even if the first mailbox goes into
    // a folder. A token or password command stands in for the IMAP password, but a token is
    // refused with security None.
    const Row rows[] = {
        {"into a folder: no destination and no SMTP server needed", "", kImapAccount, std::nullopt},
        {"letter case and blanks of the choice do not count", "", "Deliver To= imap \n" + kImapAccount.substr(16),
         std::nullopt},
        {"the postmaster's warnings still go by SMTP", "Warn Postmaster=1\nPostmaster Email=pm@example.org\n",
         kImapAccount, "SMTP server must be specified!"},
        {"a second mailbox that forwards needs the SMTP server", "",
         kImapAccount + "[v - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=v\nTo Address 0=a@b.example\n",
         "SMTP server must be specified!"},
        {"forwarding without destinations", "SMTP Server=smtp.example.org\n", "",
         "Mailbox \"" + kSection + "\" has no destination address! Enter one in its settings."},
        {"forwarding leaves broken IMAP keys alone", "SMTP Server=smtp.example.org\n",
         "To Address 0=a@b.example\nIMAP Folder=\nIMAP Certificate SHA256=zz\nIMAP Token Command=x\n"
         "IMAP Security=None\n",
         std::nullopt},
        {"no IMAP server", "", "Deliver To=IMAP\nIMAP User=me\nIMAP Password=pw\n",
         box + "IMAP server must be specified!" + mend},
        {"no IMAP user", "", "Deliver To=IMAP\nIMAP Server=imap\nIMAP Password=pw\n",
         box + "IMAP user must be specified!" + mend},
        {"no IMAP password", "", "Deliver To=IMAP\nIMAP Server=imap\nIMAP User=me\n",
         box + "IMAP password must be specified!" + mend},
        {"a token command instead of the password", "",
         "Deliver To=IMAP\nIMAP Server=imap\nIMAP User=me\nIMAP Token Command=get-token\n", std::nullopt},
        {"a token never goes over a plain connection", "",
         "Deliver To=IMAP\nIMAP Server=imap\nIMAP User=me\nIMAP Token Command=get-token\nIMAP Security=None\n",
         box + "An IMAP token command needs IMAP security TLS or STARTTLS!" + mend},
        {"an empty folder", "", kImapAccount + "IMAP Folder=\n",
         box + "IMAP folder must be a name of 1 to 255 bytes without line breaks or other control characters!" +
             mend},
        {"a pin that is no fingerprint", "", kImapAccount + "IMAP Certificate SHA256=12:34\n",
         box + "The certificate fingerprint must be a SHA-256 fingerprint (64 hexadecimal digits)!" + mend},
        {"a choice that names no way", "SMTP Server=smtp.example.org\n",
         "Deliver To=Fax\nTo Address 0=a@b.example\n" + kImapAccount.substr(16),
         box + "Deliver To must be SMTP, IMAP, Maildir, MDA or LMTP; until it is, nothing of this mailbox is delivered!" + mend},
        {"into a Maildir: neither destination, SMTP server nor IMAP account", "", "Deliver To=maildir\n"
         "Maildir Path=~/Mail\n", std::nullopt},
        {"a Maildir by its full path", "", "Deliver To=Maildir\nMaildir Path=/var/mail/u/\n", std::nullopt},
        {"a Maildir without its path", "", "Deliver To=Maildir\n",
         box + "Maildir path must be a full path or begin with ~/ (the home folder)!" + mend},
        {"a Maildir by a relative path", "", "Deliver To=Maildir\nMaildir Path=Mail\n",
         box + "Maildir path must be a full path or begin with ~/ (the home folder)!" + mend},
        {"a Maildir at the root", "", "Deliver To=Maildir\nMaildir Path=/\n",
         box + "Maildir path must be a full path or begin with ~/ (the home folder)!" + mend},
        {"a program that takes the message as it is: no destination needed", "",
         "Deliver To=MDA\nMDA Command=/usr/bin/procmail -f %F\n", std::nullopt},
        {"a program given each destination needs one", "", "Deliver To=MDA\nMDA Command=/usr/bin/deliver %T\n",
         "Mailbox \"" + kSection + "\" has no destination address! Enter one in its settings."},
        {"a program without its command", "", "Deliver To=MDA\n", box + "MDA command must be specified!" + mend},
        {"a program whose quote does not end", "", "Deliver To=MDA\nMDA Command=deliver 'x\n",
         box + "The MDA command has a quote that is not closed!" + mend},
        {"LMTP on a port", "", "Deliver To=LMTP\nLMTP Server=127.0.0.1:24\nTo Address 0=u@localhost\n", std::nullopt},
        {"LMTP on an IPv6 port", "", "Deliver To=lmtp\nLMTP Server=[::1]:2424\nTo Address 0=u@localhost\n",
         std::nullopt},
        {"LMTP on a Unix socket", "", "Deliver To=LMTP\nLMTP Server=/run/dovecot/lmtp\nTo Address 0=u@localhost\n",
         std::nullopt},
        {"LMTP without a port", "", "Deliver To=LMTP\nLMTP Server=localhost\nTo Address 0=u@localhost\n",
         box + "LMTP server must be host:port or the full path of a Unix socket!" + mend},
        {"LMTP without destinations", "", "Deliver To=LMTP\nLMTP Server=localhost:24\n",
         "Mailbox \"" + kSection + "\" has no destination address! Enter one in its settings."},
        {"a password command whose quote does not end", "", kImapAccount + "POP3 Password Command=pass \"x\n",
         box + "The password command has a quote that is not closed!" + mend},
        {"an IMAP password command in place of the password", "",
         "Deliver To=IMAP\nIMAP Server=imap\nIMAP User=me\nIMAP Password Command=pass show imap\n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Put("[Main Options]\n" + row.mainOptions + kPop3Part + row.section);
        // The form is made anew for each row, so its list of problems starts empty and holds only
        // what this row caused.
        TQuietSetup setup(Path());
        setup.LeaveFileAlone();
        // The expected result is true exactly when the row names no problem.
        EXPECT_EQ(setup.SettingsValid(true), !row.problem);
        EXPECT_EQ(setup.CanDeliver(), !row.problem) << "a mailbox that fails its check is never delivered";
        // The count is taken after both SettingsValid and CanDeliver have run, so it also shows
        // that the second call does not report the same problem again. It is an ASSERT because the
        // next line reads the first entry.
        if (row.problem) {
            ASSERT_EQ(setup.shown.size(), 1u);
            EXPECT_EQ(setup.shown[0], *row.problem);
        }
    }
}

// The folder goes into a quoted string of the command: nothing that could
// end it or start another line, and a length servers take.
TEST_F(ImapDelivery, FolderNamesThatCannotGoIntoTheCommandAreRefused)
{
    // Lengths count bytes, not letters, so the umlaut in the second name counts as two. The name
    // with a NUL is given with its length of 6, since it would otherwise be cut to "In" and pass.
    const std::pair<std::string, bool> folders[] = {
        {"INBOX", true},
        {"Archiv/Alte Post \xC3\xA4", true},
        {std::string(kImapFolderLimit, 'f'), true},
        {std::string(kImapFolderLimit + 1, 'f'), false},
        {"", false},
        {"In\r\nbox", false},
        {"In\nbox", false},
        {std::string("In\0box", 6), false},
        {"In\tbox", false},
    };
    for (const auto& [folder, passes] : folders) {
        // The account is complete, which leaves the folder as the only thing that can be wrong.
        TMailboxSettings m;
        m.FDeliverTo = TDeliverTo::Imap;
        m.FImapServer = "imap";
        m.FImapUser = "me";
        m.FImapPassword = "pw";
        m.FImapFolder = folder;
        // The failure message gives the length, because the name itself may be empty, very long or
        // contain control characters.
        EXPECT_EQ(EveryProblem(MailboxRows(), MailboxChecks(), m).empty(), passes) << folder.size();
        // The same settings, bad folder included, pass once the mailbox forwards. They hold no
        // destination either, so that lack is not found by these checks but by the form's own.
        m.FDeliverTo = TDeliverTo::Smtp;
        EXPECT_TRUE(EveryProblem(MailboxRows(), MailboxChecks(), m).empty()) << "checked while forwarding";
    }
}

TEST_F(ImapDelivery, PortAndSecurityDefaultsAndWhatIsStored)
{
    // The port is the one in force after loading. With no port key it follows the security: 993
    // for implicit TLS, 143 for STARTTLS and for None.
    struct Row {
        const char* keys;  // in the section
        TTlsMode security;
        int port;
        const char* storedSecurity;  // after a save; "" when absent
    };
    const Row rows[] = {
        {"", TTlsMode::Implicit, 993, ""},
        {"IMAP Security=TLS\n", TTlsMode::Implicit, 993, ""},
        {"IMAP Security=imaps\n", TTlsMode::Implicit, 993, ""},
        {"IMAP Security=STARTTLS\n", TTlsMode::StartTls, 143, "STARTTLS"},
        {"IMAP Security=None\n", TTlsMode::None, 143, "None"},
        // A mistyped value asks for TLS all the same, never plain text.
        {"IMAP Security=SSL/TLS please\n", TTlsMode::StartTls, 143, "STARTTLS"},
        {"IMAP Security=\n", TTlsMode::Implicit, 993, ""},  // empty: the default
        {"IMAP Security=TLS\nIMAP Port=1993\n", TTlsMode::Implicit, 1993, ""},
    };
    // Each row rewrites the whole file, so no key is left over from the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        Put(kPop3Part + row.keys);
        host::IniFile ini(Path());
        TPOP3Box box;
        box.LoadFromIni(&ini, kSection);
        EXPECT_EQ(box.FImapSecurity, row.security);
        EXPECT_EQ(box.FImapPort, row.port);
        EXPECT_EQ(box.FImapFolder, "INBOX");
        EXPECT_EQ(box.FDeliverTo, TDeliverTo::Smtp);
        // The document starts empty, so what is read from it was written by this save and not
        // carried over from the file.
        host::IniDocument doc;
        ASSERT_TRUE(box.SaveToDocument(doc));
        // Implicit TLS is the default and is left out, even where the file spelled it as "TLS" or
        // "imaps". The mistyped value is stored as STARTTLS, the mode it was taken for.
        EXPECT_EQ(doc.ReadString(kSection, kIMAPSecurity, ""), row.storedSecurity);
        // A port is stored only if it differs from the default of the security in force: 143 under
        // STARTTLS leaves no key, 1993 under TLS does.
        EXPECT_EQ(doc.ReadString(kSection, kIMAPPort, ""), row.port == 1993 ? "1993" : "");
    }
}

// A section of an older file has none of the keys: loaded and saved, it
// stays as it was. A full IMAP section reads back as it was entered.
TEST_F(ImapDelivery, KeysRoundTripAndASectionWithoutThemStaysAsItWas)
{
    // The password is stored scrambled here because a save scrambles it. In plain text it would be
    // rewritten, and the comparison below would fail for a reason that has nothing to do with the
    // IMAP keys.
    Put("[" + kSection + "]\nPOP3 Server=pop.example.org\nUser ID=u\nUser Password=" + ScramblePassword("pw") +
        "\nPOP3 Port=110\nPOP3 Timeout=60\nLeave Messages On Server=0\nUse LOG file=1\nTo Address 0=a@b.example\n");
    {
        host::IniFile ini(Path());
        TPOP3Box box;
        box.LoadFromIni(&ini, kSection);
        // The save goes on top of the loaded document, and the whole text is compared, so an added
        // key or a changed order would show up as well.
        host::IniDocument doc = ini.Load();
        const std::string before = doc.Serialize();
        ASSERT_TRUE(box.SaveToDocument(doc));
        EXPECT_EQ(doc.Serialize(), before);
    }
    TPOP3Box entered;
    // Only the settings part of the box is assigned. Starting from the defaults matters for the
    // comparison at the end: fields not set below must already hold what a load gives for a key
    // that is absent.
    static_cast<TMailboxSettings&>(entered) = DefaultsOf(MailboxRows());
    entered.FServer = "pop.example.org";
    entered.FUserID = "u";
    entered.FDeliverTo = TDeliverTo::Imap;
    entered.FImapServer = "imap.example.net";
    entered.FImapSecurity = TTlsMode::StartTls;
    entered.FImapPort = 1143;
    entered.FImapUser = "me@example.net";
    // The blank at the end is part of the password and has to survive the round trip.
    entered.FImapPassword = "app pw ";
    entered.FImapFolder = "Old mail/From POP3";
    entered.FImapCertificateSHA256 = std::string(64, 'a');
    entered.FImapTokenCommand = "oauth-helper --account me";
    host::IniDocument doc;
    ASSERT_TRUE(entered.SaveToDocument(doc));
    EXPECT_EQ(doc.ReadString(kSection, kDeliverTo, ""), "IMAP");
    EXPECT_EQ(doc.Serialize().find("app pw"), std::string::npos) << "the password in plain text";
    TPOP3Box loaded;
    loaded.LoadFromDocument(doc, kSection);
    // The casts select the comparison of the settings alone, leaving out what the box holds
    // besides them.
    EXPECT_TRUE(static_cast<const TMailboxSettings&>(loaded) == static_cast<const TMailboxSettings&>(entered));
    // Back to forwarding: the choice goes, the account stays for a later change.
    loaded.FDeliverTo = TDeliverTo::Smtp;
    ASSERT_TRUE(loaded.SaveToDocument(doc));
    // Reading with "absent" as the default tells a missing key from an empty one. Forwarding is
    // the default, so its key is removed rather than written as SMTP.
    EXPECT_EQ(doc.ReadString(kSection, kDeliverTo, "absent"), "absent");
    EXPECT_EQ(doc.ReadString(kSection, kIMAPServer, ""), "imap.example.net");
}

// A value that names neither way is never taken for one: reported once with
// key, section and file, kept in the file as written, and the mailbox fails.
TEST_F(ImapDelivery, AChoiceThatNamesNeitherWayIsReportedAndKept)
{
    std::vector<std::string> reports;
    // The reporter is shared by the whole program and here refers to a local list, so it must be
    // taken back before that list goes out of scope.
    SetSettingsReporter([&](const std::string& text) { reports.push_back(text); });
    Put(kPop3Part + "Deliver To=IMAP4rev1\n" + kImapAccount.substr(16));
    host::IniFile ini(Path());
    TPOP3Box box;
    box.LoadFromIni(&ini, kSection);
    // The second load meets the same bad value again, and the count of one below shows that it is
    // not reported twice.
    box.LoadFromIni(&ini, kSection);
    // The reset comes before the first ASSERT that follows, since a failed ASSERT leaves the
    // function at once and would leave the reporter pointing at a list that is gone.
    SetSettingsReporter({});
    EXPECT_EQ(box.FDeliverTo, TDeliverTo::Unknown);
    ASSERT_EQ(reports.size(), 1u);
    for (const std::string& part : {std::string("\"Deliver To\""), "[" + kSection + "]", Path(),
                                    std::string("IMAP4rev1")})
        EXPECT_NE(reports[0].find(part), std::string::npos) << reports[0] << " lacks " << part;
    // Saving into the loaded document is what lets the original text survive: the box holds only
    // Unknown, from which "IMAP4rev1" could not be written again.
    host::IniDocument doc = ini.Load();
    ASSERT_TRUE(box.SaveToDocument(doc));
    EXPECT_EQ(doc.ReadString(kSection, kDeliverTo, ""), "IMAP4rev1");
    EXPECT_TRUE(TSetupForm::DestinationProblemOf(box).has_value());
}

// The IMAP password goes into an entry of its own beside the POP3 one; the
// file holds only the references, and another run reads both back.
TEST_F(ImapDelivery, TheImapPasswordIsKeptInTheKeyringLikeTheOthers)
{
    testing::MemoryKeyring keyring;
    // The keyring is a local object and only its address is handed over, so the last line of the
    // test sets the pointer back to null before the object ends.
    SetPasswordKeyring(&keyring);
    TPOP3Box box;
    box.FServer = "pop.example.org";
    box.FUserID = "u";
    box.FPassword = "pop-secret";
    box.FDeliverTo = TDeliverTo::Imap;
    box.FImapPassword = "imap-secret";
    host::IniDocument doc;
    ASSERT_TRUE(box.SaveToDocument(doc));
    // An entry is named by the section and the key, joined by a slash, so the two passwords of one
    // mailbox do not overwrite each other. The comparison of the whole map also rules out further
    // entries.
    EXPECT_EQ(keyring.entries, (std::map<std::string, std::string>{{kSection + "/User Password", "pop-secret"},
                                                                   {kSection + "/IMAP Password", "imap-secret"}}));
    EXPECT_EQ(doc.ReadString(kSection, kIMAPPassword, ""), kKeyringMark);
    // Both passwords contain "secret", so one search covers the two.
    EXPECT_EQ(doc.Serialize().find("secret"), std::string::npos);
    SetPasswordKeyring(&keyring);  // another run
    TPOP3Box loaded;
    loaded.LoadFromDocument(doc, kSection);
    EXPECT_EQ(loaded.FPassword, "pop-secret");
    EXPECT_EQ(loaded.FImapPassword, "imap-secret");
    // A deleted mailbox takes both entries along; a reference without its
    // entry says whose password is missing.
    RemoveKeyringEntries(doc, kSection);
    EXPECT_TRUE(keyring.entries.empty());
    std::vector<std::string> reports;
    SetSettingsReporter([&](const std::string& text) { reports.push_back(text); });
    loaded.LoadFromDocument(doc, kSection);
    SetSettingsReporter({});
    // The box still held "imap-secret" from the load before, so this also shows that a failed
    // lookup clears the old password rather than keeping it.
    EXPECT_TRUE(loaded.FImapPassword.empty());
    // The POP3 entry is gone as well and may be reported too. Only reports about the IMAP password
    // are counted, and there must be exactly one.
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const std::string& text) {
                  return text.find("the IMAP password of mailbox \"" + kSection + "\"") != std::string::npos;
              }), 1);
    SetPasswordKeyring(nullptr);
}

}  // namespace
}  // namespace fervane::mailboxes
