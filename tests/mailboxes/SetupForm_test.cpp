/*
 * Drives the settings object against a real configuration file: Put writes the text, a setup built
 * on Path() loads it, the test edits fields or calls a save, and a new reader or Contents() shows
 * what reached the file. Reports meant for the user are caught in one list shared by the tests,
 * which SetUp empties. Leaving a setup's scope runs FormDestroy and may save, so inner blocks mark
 * where that has to happen before the file is read or replaced. Tests that install a reporter or a
 * keyring take it out again at their end.
 */
#include "mailboxes/SetupForm.h"

#include "ConfigFileTest.h"

#include "mailboxes/POP3Box.h"
#include "settings/NumberSettings.h"
#include "settings/Password.h"
#include "settings/SettingsKeys.h"
#include "support/host/Convert.h"
#include "support/host/IniFile.h"
#include "tests/fixtures/MemoryKeyring.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fervane::mailboxes {

using namespace settings;

namespace {

// What the settings object handed on to be shown: failed checks and refused
// writes (an error unless `warning`).
struct TShown {
    std::string text;
    bool warning = false;
};

// The list is a function's static, so it outlives each setup and can still take a report made
// while one is being destroyed.
std::vector<TShown>& Shown()
{
    static std::vector<TShown> shown;
    return shown;
}

// Stands in for the settings form and records what it would show. The page and the control that
// belong to a problem are not recorded here; tests read them from ActivePage and FocusedControl.
class TRecordingSetup : public TSetupForm {
public:
    using TSetupForm::TSetupForm;
    // Called here and not left to the base destructor, because virtual calls made from a base
    // destructor no longer reach the overrides below. It also means that the end of a scope counts
    // as closing the form, with its save. A test may call FormDestroy itself first, so a second
    // call must do no harm.
    ~TRecordingSetup() override { FormDestroy(); }
    void ReportProblem(const TSettingsProblem& problem) override { Shown().push_back({problem.text, problem.warning}); }
    // A refused write is always recorded as an error, never as a warning.
    void ReportWriteError(const std::string& text) override { Shown().push_back({text, false}); }
};

class SetupFormTest : public ConfigFileTest {
protected:
    // The list survives from test to test, so reports of an earlier one have to be removed before
    // the first setup is built.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        boxes_.clear();
    }

    // A configuration that passes every check, with one mailbox.
    static std::string Valid()
    {
        return "[Main Options]\nSMTP Server=smtp.example.org\n"
               "[u - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=u\nTo Address 0=a@example.org\n";
    }

    // The message boxes recorded so far, not mailboxes; those are in setup.Boxes.
    std::vector<TShown>& boxes_ = Shown();
};

TEST_F(SetupFormTest, DefaultsOfAnEmptyFile)
{
    TRecordingSetup setup(Path());
    EXPECT_EQ(setup.Settings.DeliveryInterval, 5);
    EXPECT_EQ(setup.Settings.SMTPServer, "");
    EXPECT_EQ(setup.Settings.SMTPPort, "25");
    EXPECT_EQ(setup.Settings.SMTPTimeout, "60");
    EXPECT_EQ(setup.Settings.MessageSizeLimit, "1024");
    EXPECT_TRUE(setup.Settings.LogErrorsToFile);
    EXPECT_FALSE(setup.Settings.WarnPostmaster);
    EXPECT_TRUE(setup.Boxes.Empty());
    // The SMTP server is empty, which fails validation, so closing must not create the file. The
    // stat call below is expected to fail for that reason.
    setup.FormDestroy();  // invalid settings are not saved
    struct stat st;
    EXPECT_NE(::stat(Path().c_str(), &st), 0);
}

TEST_F(SetupFormTest, LoadsMainOptionsAndMailboxesInFileOrder)
{
    // The main section stands between the two mailboxes and in lower case, "To Address 1" is
    // missing, and both ports are hexadecimal: 0x1A is 1 * 16 + 10 = 26.
    Put("[zeta - pop.b]\nPOP3 Server=pop.b\nUser ID=zeta\nPOP3 Port=0x1A\n"
        "User Password=" + ScramblePassword("s3cret") + "\nLeave Messages On Server=1\n"
        "To Address 0=a@x\nTo Address 2=c@x\nMessage 0=/m/1.eml\n"
        "[main options]\nDelivery interval=999\nSMTP Server=smtp\nSMTP Port=0x1A\nWarn Postmaster=yes\n"
        "Log Errors To File=0\nPostmaster Email=pm@x\n"
        "[alpha - pop.a]\nPOP3 Server=pop.a\nUser ID=alpha\nUser Password=plain\nUse LOG file=0\n");
    TRecordingSetup setup(Path());
    EXPECT_EQ(setup.Settings.DeliveryInterval, 5);  // beyond the bounds: the default
    EXPECT_EQ(setup.Settings.SMTPServer, "smtp");
    // The main options keep numbers as text for the dialog, so the hexadecimal entry appears as
    // decimal "26"; the mailbox's port further down is a plain integer.
    EXPECT_EQ(setup.Settings.SMTPPort, "26");
    // "yes" does not count as a set flag; the flags in this file that are to be on are written as
    // 1.
    EXPECT_FALSE(setup.Settings.WarnPostmaster);
    EXPECT_FALSE(setup.Settings.LogErrorsToFile);
    ASSERT_EQ(setup.Boxes.Count(), 2);  // "main options" in any case is no mailbox
    EXPECT_EQ(setup.lbxBoxes.Items, (std::vector<std::string>{"zeta - pop.b", "alpha - pop.a"}));
    TPOP3Box* zeta = setup.Boxes.Items(0);
    // Items and Objects run in parallel: the entry at an index names the mailbox whose pointer is
    // at the same index.
    EXPECT_EQ(setup.lbxBoxes.Objects[0], zeta);
    EXPECT_EQ(zeta->DisplayName(), "zeta - pop.b");
    EXPECT_EQ(zeta->FPort, 26);
    EXPECT_EQ(zeta->FTimeout, 60);
    EXPECT_EQ(zeta->FPassword, "s3cret");
    EXPECT_TRUE(zeta->FLeaveOnServer);
    EXPECT_TRUE(zeta->FUseLog);
    EXPECT_EQ(zeta->FToAddresses, (std::vector<std::string>{"a@x", "c@x"}));  // the gap hides nothing
    EXPECT_EQ(zeta->FMessages, std::vector<std::string>{"/m/1.eml"});
    TPOP3Box* alpha = setup.Boxes.Items(1);
    // "plain" is no row of hexadecimal pairs, so it is taken as an unscrambled password and kept
    // as it stands.
    EXPECT_EQ(alpha->FPassword, "plain");
    EXPECT_EQ(alpha->FPort, 110);
    EXPECT_FALSE(alpha->FUseLog);
}

TEST_F(SetupFormTest, AnyNumberOfMailboxesLoads)
{
    std::string text = "[Main Options]\nSMTP Server=smtp\n";
    for (int i = 0; i < 600; ++i) {  // section names far beyond 8192 bytes
        std::string user = "someone.with.a.long.name" + std::to_string(i) + "@example.org";
        // Each section name has 55 to 57 characters, which makes 34,090 for all 600.
        text += "[" + user + " - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=" + user + "\n";
    }
    Put(text);
    TRecordingSetup setup(Path());
    ASSERT_EQ(setup.Boxes.Count(), 600);
    EXPECT_EQ(setup.Boxes.Items(599)->DisplayName(), "someone.with.a.long.name599@example.org - pop.example.org");
}

TEST_F(SetupFormTest, SettingsValidChecksInOrder)
{
    Put(Valid());
    // One change to a valid configuration and what must come of it. For a valid row the message is
    // null, and page and control are not looked at. A row without afterReport leaves that function
    // empty, which the loop tests before calling it.
    struct Row {
        const char* name;
        std::function<void(TSetupForm&)> change;
        bool valid;
        const char* message;
        TSetupPage page;
        const char* control;
        std::function<bool(const TSetupForm&)> afterReport;  // what was typed is kept
    } rows[] = {
        {"valid", [](TSetupForm&) {}, true, nullptr, TSetupPage::tstMain, "", nullptr},
        {"no SMTP server", [](TSetupForm& s) { s.Settings.SMTPServer = ""; }, false, "SMTP server must be specified!",
         TSetupPage::tstMain, "edtSMTPServer", nullptr},
        {"port 65535", [](TSetupForm& s) { s.Settings.SMTPPort = "65535"; }, true, nullptr, TSetupPage::tstMain, "", nullptr},
        {"port $FFFF", [](TSetupForm& s) { s.Settings.SMTPPort = "$FFFF"; }, true, nullptr, TSetupPage::tstMain, "", nullptr},
        {"port 65536", [](TSetupForm& s) { s.Settings.SMTPPort = "65536"; }, false, "SMTP port must be integer value!",
         TSetupPage::tstMain, "edtSMTPPort", [](const TSetupForm& s) { return s.Settings.SMTPPort == "65536"; }},
        {"port -1", [](TSetupForm& s) { s.Settings.SMTPPort = "-1"; }, false, "SMTP port must be integer value!",
         TSetupPage::tstMain, "edtSMTPPort", [](const TSetupForm& s) { return s.Settings.SMTPPort == "-1"; }},
        {"port 0", [](TSetupForm& s) { s.Settings.SMTPPort = "0"; }, false, "SMTP port must be integer value!",
         TSetupPage::tstMain, "edtSMTPPort", [](const TSetupForm& s) { return s.Settings.SMTPPort == "0"; }},
        {"timeout 0", [](TSetupForm& s) { s.Settings.SMTPTimeout = "0"; }, false,
         "Timeout must be integer value between 1 and 600 !", TSetupPage::tstMain, "edtSMTPTimeout",
         [](const TSetupForm& s) { return s.Settings.SMTPTimeout == "0"; }},
        {"timeout 600", [](TSetupForm& s) { s.Settings.SMTPTimeout = "600"; }, true, nullptr, TSetupPage::tstMain, "", nullptr},
        {"size letters, limit off", [](TSetupForm& s) { s.Settings.MessageSizeLimit = "abc"; }, true, nullptr,
         TSetupPage::tstMain, "", nullptr},
        {"size letters, limit on",
         [](TSetupForm& s) {
             // The same text passes in the row before, because the size is checked only while the
             // limit is switched on.
             s.Settings.MessageSizeLimit = "abc";
             s.Settings.PreventLargeMessages = true;
         },
         false, "Message size must be integer value between 10 and 51200 !", TSetupPage::tstAdvanced, "edtLargeSize",
         [](const TSetupForm& s) { return s.Settings.MessageSizeLimit == "abc"; }},
        {"size 9", [](TSetupForm& s) { s.Settings.MessageSizeLimit = "9"; s.Settings.PreventLargeMessages = true; }, false,
         "Message size must be integer value between 10 and 51200 !", TSetupPage::tstAdvanced, "edtLargeSize", nullptr},
        {"size 51200", [](TSetupForm& s) { s.Settings.MessageSizeLimit = "51200"; s.Settings.PreventLargeMessages = true; }, true,
         nullptr, TSetupPage::tstMain, "", nullptr},
        {"postmaster without address", [](TSetupForm& s) { s.Settings.WarnPostmaster = true; }, false,
         "Postmaster e-mail must be specified!", TSetupPage::tstAdvanced, "edtEmail", nullptr},
        // Envelope values go into commands: one address or name each, within
        // the limits of a command.
        {"postmaster address of 255 characters",
         [](TSetupForm& s) {
             // 243 characters plus the 12 of "@example.org" make 255, one more than allowed.
             s.Settings.WarnPostmaster = true;
             s.Settings.PostmasterEmail = std::string(243, 'p') + "@example.org";
         },
         false,
         "Postmaster e-mail must be one address of at most 254 characters!", TSetupPage::tstAdvanced, "edtEmail",
         nullptr},
        {"postmaster not an address",
         [](TSetupForm& s) {
             // The address is looked at only while warnings are on; the next row enters the same
             // text with warnings off and passes.
             s.Settings.WarnPostmaster = true;
             s.Settings.PostmasterEmail = "postmaster";
         },
         false,
         "Postmaster e-mail is not an address (it needs a name, \"@\" and a domain, as in name@example.org)!",
         TSetupPage::tstAdvanced, "edtEmail",
         [](const TSetupForm& s) { return s.Settings.PostmasterEmail == "postmaster"; }},
        {"postmaster not an address, warnings off",
         [](TSetupForm& s) { s.Settings.PostmasterEmail = "postmaster"; }, true, nullptr, TSetupPage::tstMain, "",
         nullptr},
        {"envelope sender of 254 characters",
         [](TSetupForm& s) {
             // 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254, the longest address accepted.
             s.Settings.SMTPEnvelopeSender = std::string(64, 'e') + "@" + std::string(63, 'd') + "." +
                                             std::string(63, 'd') + "." + std::string(61, 'd');
         },
         true, nullptr,
         TSetupPage::tstMain, "", nullptr},
        {"envelope sender with a blank", [](TSetupForm& s) { s.Settings.SMTPEnvelopeSender = "a@x b@y"; }, false,
         "SMTP envelope sender must be one address of at most 254 characters!", TSetupPage::tstAdvanced,
         "edtEnvelopeSender", nullptr},
        {"HELO name", [](TSetupForm& s) { s.Settings.HELOName = "mx.example.org"; }, true, nullptr,
         TSetupPage::tstMain, "", nullptr},
        {"HELO name with a blank", [](TSetupForm& s) { s.Settings.HELOName = "my host"; }, false,
         "HELO name must be one host name (no blanks) of at most 255 characters!", TSetupPage::tstAdvanced,
         "edtHeloName", nullptr},
        {"first failing check wins",
         [](TSetupForm& s) {
             // Two checks would fail here, the time-out and the missing postmaster address. One
             // message is expected, and it is the one about the time-out.
             s.Settings.SMTPTimeout = "x";
             s.Settings.WarnPostmaster = true;
         },
         false, "Timeout must be integer value between 1 and 600 !", TSetupPage::tstMain, "edtSMTPTimeout", nullptr},
    };
    for (const Row& row : rows) {
        // Each row starts from a new setup on the same valid file, so the changes do not add up.
        TRecordingSetup setup(Path());
        row.change(setup);
        // Without messages: no box, no reset, no focus.
        std::string portBefore = setup.Settings.SMTPPort;
        boxes_.clear();
        // Asked without messages first: the answer must be the same as with them, but nothing may
        // be shown, focused or altered.
        EXPECT_EQ(setup.SettingsValid(false), row.valid) << row.name;
        EXPECT_TRUE(boxes_.empty()) << row.name;
        EXPECT_EQ(setup.Settings.SMTPPort, portBefore) << row.name;
        EXPECT_EQ(setup.FocusedControl, "") << row.name;
        // With messages.
        EXPECT_EQ(setup.SettingsValid(true), row.valid) << row.name;
        if (row.valid) {
            EXPECT_TRUE(boxes_.empty()) << row.name;
        } else {
            // Asserted, since the lines below read the first entry, which does not exist in an
            // empty list.
            ASSERT_EQ(boxes_.size(), 1u) << row.name;
            EXPECT_EQ(boxes_[0].text, row.message);
            EXPECT_FALSE(boxes_[0].warning);
            EXPECT_EQ(setup.ActivePage, row.page) << row.name;
            EXPECT_EQ(setup.FocusedControl, row.control) << row.name;
            if (row.afterReport) {
                EXPECT_TRUE(row.afterReport(setup)) << row.name;
            }
        }
        // The setup is destroyed at the end of this pass, after the Put below. With its file
        // object still there, a valid row's change could be saved over the restored text.
        setup.ConfigIni.reset();  // leave the file as it was for the next row
        ::chmod(Path().c_str(), 0600);
        Put(Valid());
    }
}

TEST_F(SetupFormTest, NoMailboxWarnsButValidatesAndCannotDeliver)
{
    // A server but no mailbox. That is valid enough to be saved, so SettingsValid answers true and
    // adds a warning, while CanDeliver is stricter and says no.
    Put("[Main Options]\nSMTP Server=smtp\n");
    TRecordingSetup setup(Path());
    EXPECT_TRUE(setup.SettingsValid(true));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Mail Boxes are not specified!");
    EXPECT_TRUE(boxes_[0].warning);
    EXPECT_FALSE(setup.CanDeliver());
    EXPECT_FALSE(setup.HasPending());
}

// A mailbox whose destination list holds no address (none, or only blank
// values) would fetch mail that can go nowhere: the settings are refused,
// naming the mailbox, and nothing is delivered.
TEST_F(SetupFormTest, MailboxWithoutADestinationIsRefusedByName)
{
    // The mailbox from Valid() has an address, so the message has to pick out the second one. Its
    // section comes last, which lets the rows add their address lines simply by appending text.
    const std::string second = "[v - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=v\n";
    const struct Row {
        const char* name;
        std::string addresses;
    } rows[] = {
        {"no list", ""},
        {"an empty value", "To Address 0=\n"},
        {"blank values", "To Address 0=  \nTo Address 1=\t\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Put(Valid() + second + row.addresses);
        TRecordingSetup setup(Path());
        // Anything recorded while loading is dropped, so that the counts below belong to the
        // SettingsValid calls alone.
        boxes_.clear();
        EXPECT_FALSE(setup.SettingsValid(false));
        EXPECT_TRUE(boxes_.empty());
        EXPECT_FALSE(setup.CanDeliver());
        EXPECT_FALSE(setup.SettingsValid(true));
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, "Mailbox \"v - pop.example.org\" has no destination address! Enter one in its "
                                  "settings.");
        EXPECT_FALSE(boxes_[0].warning);
        EXPECT_EQ(setup.ActivePage, TSetupPage::tstPOP3);
    }
    Put(Valid() + second + "To Address 0=b@example.org\nTo Address 1=\t\n");
    TRecordingSetup setup(Path());
    EXPECT_TRUE(setup.CanDeliver()) << "one address among blank values is enough";
}

// A destination longer than a command's path allows could never be sent to:
// refused by the mailbox's name, on loading as in the dialog.
TEST_F(SetupFormTest, MailboxWithATooLongDestinationIsRefusedByName)
{
    const std::string box = "[v - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=v\n";
    // 243 + 12 = 255 characters before the bar. The entry before it is fine, so the check has to
    // go through the whole list and not stop at the first address.
    Put(Valid() + box + "To Address 0=ok@example.org\nTo Address 1=" + std::string(243, 'd') + "@example.org|D\n");
    {
        // The block ends this setup before the next Put, so that its closing cannot write over the
        // new text.
        TRecordingSetup setup(Path());
        EXPECT_FALSE(setup.CanDeliver());
        boxes_.clear();
        EXPECT_FALSE(setup.SettingsValid(true));
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, "Mailbox \"v - pop.example.org\" has a destination address longer than 254 "
                                  "characters! Correct it in its settings.");
    }
    // 254 octets: a local part of 64 and labels of 63, 63 and 61.
    Put(Valid() + box + "To Address 0=" + std::string(64, 'l') + "@" + std::string(63, 'd') + "." +
        std::string(63, 'e') + "." + std::string(61, 'f') + "|D\n");
    TRecordingSetup setup(Path());
    // The name behind the bar is not counted: with "|D" the entry has 256 characters, its address
    // 254.
    EXPECT_TRUE(setup.CanDeliver()) << "254 characters fit";
}

// An entry that is not an address would go into a RCPT command as it
// stands: refused by the mailbox's name and the entry, on loading as in the
// dialog.
TEST_F(SetupFormTest, MailboxWithADestinationThatIsNoAddressIsRefusedByName)
{
    // The message quotes the address part alone; "|Name" is left out of it.
    Put(Valid() + "[v - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=v\n"
                  "To Address 0=ok@example.org\nTo Address 1=this is not an address|Name\n");
    TRecordingSetup setup(Path());
    EXPECT_FALSE(setup.CanDeliver());
    boxes_.clear();
    EXPECT_FALSE(setup.SettingsValid(true));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Mailbox \"v - pop.example.org\" has a destination \"this is not an address\" that is "
                              "not an address (it holds a blank)! Correct it in its settings.");
    EXPECT_EQ(setup.ActivePage, TSetupPage::tstPOP3);
}

// The envelope keys are saved as entered (absent when empty) and read at use.
TEST_F(SetupFormTest, EnvelopeKeysSavedAndReadAtUse)
{
    Put(Valid());
    {
        TRecordingSetup setup(Path());
        setup.Settings.SMTPEnvelopeSender = "relay@me.example";
        setup.Settings.HELOName = "mx.me.example";
        ASSERT_TRUE(setup.SaveSettings());
    }
    // Reads the keys straight from the file, without the setup's own loading in between.
    host::IniFile ini(Path());
    EXPECT_EQ(ini.ReadString("Main Options", "SMTP Envelope Sender", ""), "relay@me.example");
    EXPECT_EQ(ini.ReadString("Main Options", "HELO Name", ""), "mx.me.example");
    TRecordingSetup setup(Path());
    EXPECT_EQ(setup.Settings.SMTPEnvelopeSender, "relay@me.example");
    EXPECT_EQ(setup.ReadHELOName(), "mx.me.example");
    ini.WriteString("Main Options", "SMTP Envelope Sender", "other@me.example");
    EXPECT_EQ(setup.ReadSMTPEnvelopeSender(), "other@me.example");
    // An empty value has to remove the key. ValueExists is asked below, because a read with an
    // empty default could not tell a missing key from an empty one.
    setup.Settings.SMTPEnvelopeSender = "";
    setup.Settings.HELOName = "";
    ASSERT_TRUE(setup.SaveSettings());
    EXPECT_FALSE(host::IniFile(Path()).ValueExists("Main Options", "HELO Name"));
    EXPECT_FALSE(host::IniFile(Path()).ValueExists("Main Options", "SMTP Envelope Sender"));
}

TEST_F(SetupFormTest, CanDeliverAndHasPending)
{
    Put(Valid());
    TRecordingSetup setup(Path());
    EXPECT_TRUE(setup.CanDeliver());
    EXPECT_FALSE(setup.HasPending());
    // While the form is showing, its values may be half edited, and delivery is held back even
    // though they would pass the checks.
    setup.FVisible = true;
    EXPECT_FALSE(setup.CanDeliver());
    setup.FVisible = false;
    // A message recorded in the file by someone else counts at once: each box reloads itself.
    host::IniFile other(Path());
    ASSERT_TRUE(other.WriteString("u - pop.example.org", "Message 0", "/m/a.eml"));
    EXPECT_TRUE(setup.HasPending());
    EXPECT_EQ(setup.Boxes.Items(0)->FMessages, std::vector<std::string>{"/m/a.eml"});
    // The message is still recorded, but with no SMTP server it does not count as pending.
    setup.Settings.SMTPServer = "";
    EXPECT_FALSE(setup.HasPending());
}

TEST_F(SetupFormTest, SaveWritesKeysInOrderAndListsAnew)
{
    // The lines join the mailbox's section, the last one in Valid(). Three addresses and two
    // messages are stored, more than will be saved, so leftover numbered keys would show.
    Put(Valid() + "To Address 1=old@example.org\nTo Address 2=older@example.org\nMessage 0=/m/1\nMessage 1=/m/2\n");
    {
        TRecordingSetup setup(Path());
        TPOP3Box* box = setup.Boxes.Items(0);
        ASSERT_EQ(box->FToAddresses.size(), 3u);
        box->SetToAddresses({"new@example.org"});
        // The remaining message moves up from number 1 to number 0 when the list is written.
        box->FMessages = {"/m/2"};  // the first one was forwarded
        box->FPassword = "pw";
        setup.Settings.SendImmediately = true;
        ASSERT_TRUE(setup.SaveSettings());
    }
    // Keys that were in the file keep their places, and the missing ones follow behind them in a
    // fixed order. The whole text is compared, so a leftover "To Address 1" or an unset security
    // key would fail here.
    EXPECT_EQ(Contents(),
              "[Main Options]\nSMTP Server=smtp.example.org\nDelivery interval=5\nSMTP Port=25\nSMTP Timeout=60\n"
              "Warn Postmaster=0\nBackup Messages=0\nSend As Attachment=0\nPostmaster Email=\n"
              "Log Errors To File=1\nPrevent Large Messages=0\nMessage Size Limit=1024\nKeep Undelivered=0\n"
              "Send immediately=1\nDesktop Notifications=1\n"
              "[u - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=u\nTo Address 0=new@example.org\n"
              "Message 0=/m/2\nPOP3 Port=110\nPOP3 Timeout=60\nUser Password=" + ScramblePassword("pw") + "\n"
              "Leave Messages On Server=0\nUse LOG file=1\n");
    TRecordingSetup again(Path());
    TPOP3Box* box = again.Boxes.Items(0);
    EXPECT_EQ(box->FToAddresses, std::vector<std::string>{"new@example.org"});
    EXPECT_EQ(box->FMessages, std::vector<std::string>{"/m/2"});
    EXPECT_EQ(box->FPassword, "pw");
    EXPECT_TRUE(again.Settings.SendImmediately);
    struct stat st;
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // The mask drops the file type bits. 0600 lets only the owner read and write the file, which
    // holds the mailbox password in merely scrambled form.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SetupFormTest, InvalidSettingsAreNeverSaved)
{
    Put(Valid());
    {
        TRecordingSetup setup(Path());
        // Refused twice: by the explicit save, and again when the setup is closed at the end of
        // the block.
        setup.Settings.SMTPPort = "no port";
        EXPECT_FALSE(setup.SaveSettings());
    }  // nor at the end
    EXPECT_EQ(Contents(), Valid());
    // The refusal is silent; only the return value tells the caller.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(SetupFormTest, SizeLimitThatIsNoNumberKeepsTheStoredValue)
{
    // This opens a second section of the same name after the mailbox. The first one has no size
    // limit, so the default of 1024 is used and not the 2048 given here.
    Put(Valid() + "[Main Options]\nMessage Size Limit=2048\n");
    {
        TRecordingSetup setup(Path());
        EXPECT_EQ(setup.Settings.MessageSizeLimit, "1024");  // the second copy of the section does not count
    }
    Put("[Main Options]\nSMTP Server=smtp\nMessage Size Limit=2048\n[u - p]\nUser ID=u\nPOP3 Server=p\n");
    TRecordingSetup setup(Path());
    // Accepted because the limit is switched off, so the save succeeds as a whole. The text is no
    // number, however, and the 2048 in the file is left in place.
    setup.Settings.MessageSizeLimit = "lots";
    ASSERT_TRUE(setup.SaveSettings());
    EXPECT_EQ(setup.ConfigIni->ReadInteger("Main Options", "Message Size Limit", 0), 2048);
}

// A stored number that cannot be used: the default serves (never 0 as a
// port), the problem is reported once with key and file, and only the
// user's own save from the dialog replaces what the file holds.
TEST_F(SetupFormTest, UnusableStoredNumbersServeTheirDefaultAndStayInTheFile)
{
    std::vector<std::string> reports;
    // The lambda refers to the local list, so it has to be taken out again at the end of the test,
    // before the list is gone.
    SetSettingsReporter([&](const std::string& text) { reports.push_back(text); });
    struct Row {
        const char* section;  // kMainOptions or the mailbox
        const char* key;
        const char* stored;
        // Fetches the value the way the program would use it, either through a read at use or from
        // a loaded field, so that both routes are held to the default.
        std::function<std::int32_t(TSetupForm&)> used;
        std::int32_t expected;
    };
    auto smtpPort = [](TSetupForm& s) { return s.ReadSMTPPort(); };
    auto pop3Port = [](TSetupForm& s) { return s.Boxes.Items(0)->FPort; };
    const char* box = "u - pop.example.org";
    // The values lie just outside the accepted ranges, such as 65536 for a port and 601 for a
    // time-out, or are no numbers at all. "0x0" is well-formed but still zero, and so is refused
    // as a port.
    const Row rows[] = {
        {kMainOptions, "SMTP Port", "65536", smtpPort, 25},
        {kMainOptions, "SMTP Port", "0", smtpPort, 25},
        {kMainOptions, "SMTP Port", "-25", smtpPort, 25},
        {kMainOptions, "SMTP Port", "twenty-five", smtpPort, 25},
        {kMainOptions, "SMTP Timeout", "0", [](TSetupForm& s) { return s.ReadSMTPTimeout(); }, 60},
        {kMainOptions, "SMTP Timeout", "601", [](TSetupForm& s) { return host::StrToIntDef(s.Settings.SMTPTimeout, 0); }, 60},
        {kMainOptions, "Delivery interval", "0", [](TSetupForm& s) { return s.Settings.DeliveryInterval; }, 5},
        {kMainOptions, "Message Size Limit", "9", [](TSetupForm& s) { return s.ReadMessageSizeLimit(); }, 1024},
        {box, "POP3 Port", "65536", pop3Port, 110},
        {box, "POP3 Port", "0x0", pop3Port, 110},
        {box, "POP3 Timeout", "-1", [](TSetupForm& s) { return s.Boxes.Items(0)->FTimeout; }, 60},
    };
    for (const Row& row : rows) {
        const std::string trace = std::string(row.key) + "=" + row.stored;
        reports.clear();
        const std::string line = std::string(row.key) + "=" + row.stored + "\n";
        // Made into a string so that the texts are compared and not the two pointers.
        const bool main = std::string(kMainOptions) == row.section;
        // The line under test goes into exactly one of the two sections.
        Put("[Main Options]\nSMTP Server=smtp.example.org\n" + (main ? line : "") +
            "[u - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=u\nTo Address 0=a@example.org\n" +
            (main ? "" : line));
        {
            TRecordingSetup setup(Path());
            EXPECT_EQ(row.used(setup), row.expected) << trace;
            EXPECT_TRUE(setup.SettingsValid(false)) << trace;
            setup.LoadSettings();  // read again: no second report
            setup.HasPending();
            // Loading, checking, loading again and asking for pending messages come to one report
            // together. A report for each read would repeat the same complaint at every cycle.
            ASSERT_EQ(reports.size(), 1u) << trace;
            EXPECT_NE(reports[0].find(std::string("\"") + row.key + "\""), std::string::npos) << reports[0];
            EXPECT_NE(reports[0].find(Path()), std::string::npos) << reports[0];
            EXPECT_NE(reports[0].find(std::string("\"") + row.stored + "\""), std::string::npos) << reports[0];
            // These saves do not come from the user's confirmation, so they succeed and still
            // leave the unusable text in the file.
            EXPECT_TRUE(setup.SaveSettings()) << trace;
            EXPECT_TRUE(setup.SaveMailboxes()) << trace;
        }  // and the save at the end
        host::IniFile file(Path());
        EXPECT_EQ(file.ReadString(row.section, row.key, ""), row.stored) << trace;
        // Confirmed in the dialog, the value shown is saved.
        TRecordingSetup setup(Path());
        // The two ways of confirming: the main page saves all entered settings at once, while a
        // mailbox is edited as a separate copy and then stored over the original.
        if (main) {
            ASSERT_TRUE(setup.SaveEnteredSettings()) << trace;
        } else {
            TPOP3Box edited;
            edited.LoadFromIni(setup.ConfigIni.get(), box);
            ASSERT_TRUE(setup.StoreMailbox(edited, setup.Boxes.Items(0), false)) << trace;
        }
        // Now the default stands in the file, for example 25 where "twenty-five" was, since the
        // user has seen and accepted it.
        EXPECT_EQ(file.ReadInteger(row.section, row.key, 0), row.expected) << trace;
    }
    SetSettingsReporter({});
}

// Port and time-out of a mailbox go to the other mailboxes on its server;
// the port only to those that reach it with the same security.
TEST_F(SetupFormTest, StoredMailboxGivesItsPortOnlyToSiblingsOfTheSameSecurity)
{
    // Four cases: joe is the one edited, ann shares the server but uses TLS, bob has the server's
    // name in capitals, and kim is on another server.
    Put("[Main Options]\nSMTP Server=smtp\n"
        "[joe - pop.a]\nPOP3 Server=pop.a\nPOP3 Port=110\nUser ID=joe\nTo Address 0=a@x\n"
        "[ann - pop.a]\nPOP3 Server=pop.a\nPOP3 Port=995\nPOP3 Security=TLS\nUser ID=ann\nTo Address 0=a@x\n"
        "[bob - POP.A]\nPOP3 Server=POP.A\nPOP3 Port=110\nUser ID=bob\nTo Address 0=a@x\n"
        "[kim - pop.c]\nPOP3 Server=pop.c\nPOP3 Port=110\nUser ID=kim\nTo Address 0=a@x\n");
    TRecordingSetup setup(Path());
    // The edit is made on a copy loaded from the file; the mailbox in the list changes only when
    // StoreMailbox takes it over.
    TPOP3Box edited;
    edited.LoadFromIni(setup.ConfigIni.get(), "joe - pop.a");
    edited.FPort = 1110;
    edited.FTimeout = 30;
    ASSERT_TRUE(setup.StoreMailbox(edited, setup.Boxes.Items(0), false));
    // ann keeps port 995 but takes the time-out, bob takes both because letter case does not
    // matter in server names, and kim keeps 110 and the default of 60.
    struct Row { const char* section; std::int32_t port; std::int32_t timeout; } rows[] = {
        {"joe - pop.a", 1110, 30}, {"ann - pop.a", 995, 30}, {"bob - POP.A", 1110, 30}, {"kim - pop.c", 110, 60}};
    host::IniFile file(Path());
    for (const Row& row : rows) {
        EXPECT_EQ(file.ReadInteger(row.section, "POP3 Port", 0), row.port) << row.section;
        EXPECT_EQ(file.ReadInteger(row.section, "POP3 Timeout", 0), row.timeout) << row.section;
    }
}

TEST_F(SetupFormTest, RefusedWriteIsReportedWithTheFileName)
{
    Put(Valid());
    TRecordingSetup setup(Path());
    // The hook answers false at whatever stage it is asked, which makes the write fail.
    setup.ConfigIni->SetFaultHook([](host::IniFile::WriteStage) { return false; });
    setup.Settings.SendImmediately = true;
    EXPECT_FALSE(setup.SaveSettings());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].text.find(Path()), std::string::npos);
    EXPECT_FALSE(boxes_[0].warning);
    setup.ConfigIni->SetFaultHook({});
    // Compared while the setup still exists: the hook is off again, so closing the form could now
    // save the changed option.
    EXPECT_EQ(Contents(), Valid());
}

TEST_F(SetupFormTest, ReadsAtUseTakeTheFileFirstAndTheControlsAsDefaults)
{
    // Only the port and one flag are in the file. The other values have to come from the fields in
    // memory.
    Put("[Main Options]\nSMTP Port=2525\nSend immediately=1\n");
    TRecordingSetup setup(Path());
    setup.Settings.SMTPServer = "edited.example.org";  // typed, then Cancel: not saved
    setup.Settings.SendImmediately = false;
    setup.Settings.MessageSizeLimit = "200";
    EXPECT_EQ(setup.ReadSMTPServer(), "edited.example.org");
    // The file wins where it has the key: 2525 here, and the flag below reads true although the
    // field was set to false.
    EXPECT_EQ(setup.ReadSMTPPort(), 2525);
    EXPECT_EQ(setup.ReadSMTPTimeout(), 60);
    EXPECT_TRUE(setup.ReadSendImmediately());
    // No size limit is stored, so the text "200" typed into the field is used and returned as a
    // number.
    EXPECT_EQ(setup.ReadMessageSizeLimit(), 200);
    // A value saved meanwhile counts from the next read on.
    host::IniFile(Path()).WriteString("Main Options", "SMTP Server", "saved.example.org");
    EXPECT_EQ(setup.ReadSMTPServer(), "saved.example.org");
}

TEST_F(SetupFormTest, FailedServersIgnoreLetterCase)
{
    TRecordingSetup setup(Path());
    setup.AddFailedServer("MAILHOST");
    setup.AddFailedServer("mailhost");
    // The second spelling adds no entry, and the list keeps the name as it was first given.
    EXPECT_EQ(setup.FailedServers, std::vector<std::string>{"MAILHOST"});
    EXPECT_TRUE(setup.IsFailedServer("MailHost"));
    EXPECT_FALSE(setup.IsFailedServer("other"));
}

TEST_F(SetupFormTest, SelectedBoxFollowsTheSelection)
{
    Put(Valid());
    TRecordingSetup setup(Path());
    EXPECT_EQ(setup.SelectedBox(), nullptr);
    setup.lbxBoxes.ItemIndex = 0;
    EXPECT_EQ(setup.SelectedBox(), setup.Boxes.Items(0));
    // There is one mailbox, so index 1 is just past the end. The answer has to be null and not a
    // read behind the list.
    setup.lbxBoxes.ItemIndex = 1;  // behind the list
    EXPECT_EQ(setup.SelectedBox(), nullptr);
}

// The keyring's entries follow their mailboxes: written at a save (an old
// plain value moved), moved by a rename, removed with the mailbox.
TEST_F(SetupFormTest, KeyringEntriesFollowTheirMailboxes)
{
    testing::MemoryKeyring keyring;
    SetPasswordKeyring(&keyring);
    // One password is plain and one scrambled; the save must move both to the keyring as the bare
    // password.
    Put(Valid() + "User Password=s3cret\n"
        "[w - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=w\nTo Address 0=a@example.org\n"
        "User Password=" + ScramblePassword("other") + "\n");
    {
        TRecordingSetup setup(Path());
        ASSERT_TRUE(setup.SaveMailboxes());
        // An entry is named by the mailbox's section, a slash and the key, which is why a renamed
        // mailbox needs its entry moved.
        EXPECT_EQ(keyring.entries, (std::map<std::string, std::string>{{"u - pop.example.org/User Password", "s3cret"},
                                                                       {"w - pop.example.org/User Password", "other"}}));
        EXPECT_EQ(Contents().find("s3cret"), std::string::npos);
        // The file keeps a mark in place of the password, telling the loader to ask the keyring.
        EXPECT_EQ(host::IniFile(Path()).ReadString("w - pop.example.org", "User Password", ""), kKeyringMark);

        TPOP3Box edited;
        edited.LoadFromIni(setup.ConfigIni.get(), "u - pop.example.org");
        // The section name is built from user ID and server, so this edit renames "u -
        // pop.example.org" to "v - pop.example.org".
        edited.FUserID = "v";
        ASSERT_TRUE(setup.StoreMailbox(edited, setup.Boxes.Items(0), true));
        EXPECT_EQ(keyring.entries.count("u - pop.example.org/User Password"), 0u);
        EXPECT_EQ(keyring.entries["v - pop.example.org/User Password"], "s3cret");

        ASSERT_TRUE(setup.DeleteMailbox(setup.Boxes.Items(0)));  // w, now first
        EXPECT_EQ(keyring.entries, (std::map<std::string, std::string>{{"v - pop.example.org/User Password", "s3cret"}}));
    }
    SetPasswordKeyring(&keyring);  // another run
    TRecordingSetup setup(Path());
    ASSERT_EQ(setup.Boxes.Count(), 1);
    // The file holds only the mark, so this password can have come from nowhere but the keyring.
    EXPECT_EQ(setup.Boxes.Items(0)->FPassword, "s3cret");
    SetPasswordKeyring(nullptr);
}

// Cancel takes back what the keyring was told during the showing: a changed
// password (the file still holds the same reference), a deleted mailbox's
// entry, an added mailbox's entry.
TEST_F(SetupFormTest, CancelPutsTheKeyringBack)
{
    testing::MemoryKeyring keyring;
    SetPasswordKeyring(&keyring);
    Put(Valid() + "User Password=s3cret\n"
        "[w - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=w\nTo Address 0=a@example.org\n"
        "User Password=other\n");
    TRecordingSetup setup(Path());
    // Moves both plain passwords into the keyring, so that the copy taken next is the state that
    // Cancel has to restore.
    ASSERT_TRUE(setup.SaveMailboxes());
    const auto before = keyring.entries;
    // From here on, changes to the keyring have to be reversible. The steps below cover the three
    // kinds: an entry overwritten, one removed and one added.
    setup.BeginEdits();
    TPOP3Box changed;
    changed.LoadFromIni(setup.ConfigIni.get(), "u - pop.example.org");
    changed.FPassword = "changed";
    ASSERT_TRUE(setup.StoreMailbox(changed, setup.Boxes.Items(0), false));
    // The keyring changes at once and not at the end of the editing, so Cancel has something real
    // to undo.
    ASSERT_EQ(keyring.entries["u - pop.example.org/User Password"], "changed");
    ASSERT_TRUE(setup.DeleteMailbox(setup.Boxes.Items(1)));
    TPOP3Box added;
    added.FServer = "pop.example.org";
    added.FUserID = "x";
    added.FPassword = "new";
    added.SetToAddresses({"a@example.org"});
    // No original is given, so the mailbox is added as a new one.
    ASSERT_TRUE(setup.StoreMailbox(added, nullptr, false));
    // False stands for Cancel. Afterwards the keyring, the number of mailboxes and the loaded
    // password must all be as they were before BeginEdits.
    setup.EndEdits(false);
    EXPECT_EQ(keyring.entries, before);
    ASSERT_EQ(setup.Boxes.Count(), 2);
    EXPECT_EQ(setup.Boxes.Items(0)->FPassword, "s3cret");
    // The keyring is a local object, so the pointer to it is withdrawn before the test ends.
    SetPasswordKeyring(nullptr);
}

}  // namespace
}  // namespace fervane::mailboxes
