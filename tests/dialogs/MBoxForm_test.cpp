#include "dialogs/MBoxForm.h"

#include "DialogFixture.h"
#include "mailboxes/POP3Box.h"
#include "support/host/IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace fervane::dialogs {
namespace {

using testing::DialogTest;

class MBoxFormTest : public DialogTest {
protected:
    void Fill(const char* server, const char* port, const char* timeout, const char* user, const char* password,
              const char* addresses)
    {
        form_.edtPOP3Server->setText(server);
        form_.edtPOP3port->setText(port);
        form_.edtTimeout->setText(timeout);
        form_.edtUserID->setText(user);
        form_.edtPassword->setText(password);
        form_.memToAddr->setPlainText(addresses);
    }
    // A mailbox on a POP3 server with its login.
    static settings::TMailboxSettings JoesBox(const char* password)
    {
        settings::TMailboxSettings box;
        box.FServer = "pop.example.org";
        box.FPort = 995;
        box.FTimeout = 30;
        box.FUserID = "joe";
        box.FPassword = password;
        return box;
    }
    // The fields pass (no message), or fail with `message` marked in place
    // at `field`, which OK pressed all the same focuses.
    void ExpectChecked(const char* message, const char* field)
    {
        EXPECT_EQ(form_.btnOk->isEnabled(), message == nullptr);  // checked while typing
        EXPECT_EQ(form_.FieldsValid(true), message == nullptr);
        if (!message)
            return;
        EXPECT_EQ(form_.FocusedControl, field);
        auto* widget = form_.findChild<QWidget*>(field);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->accessibleDescription().toStdString(), message);
        auto* line = form_.findChild<QLabel*>(QString(field) + "Problem");
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
    }
    TMBoxForm form_;
};

TEST_F(MBoxFormTest, ClearFieldsGivesTheFieldsOfANewMailbox)
{
    Fill("pop", "1", "2", "u", "p", "a@x");
    form_.cbxLeaveOnServer->setChecked(true);
    form_.cbxUseLog->setChecked(false);
    form_.cbxSecurity->setCurrentIndex(0);
    form_.ClearFields();
    EXPECT_EQ(form_.edtPOP3Server->text(), "");
    // A new mailbox starts secure: TLS on its port.
    EXPECT_EQ(form_.cbxSecurity->currentText(), "TLS");
    EXPECT_EQ(form_.edtPOP3port->text(), "995");
    EXPECT_EQ(form_.edtTimeout->text(), "60");
    EXPECT_EQ(form_.edtUserID->text(), "");
    EXPECT_EQ(form_.edtPassword->text(), "");
    EXPECT_EQ(form_.edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(form_.cbxLeaveOnServer->isChecked());
    EXPECT_TRUE(form_.AddressLines().empty());
    EXPECT_TRUE(form_.cbxUseLog->isChecked());
}

// Each check in turn, as the user types: the field that fails is marked in
// place with the words of its check, OK waits, nothing typed is reset and no
// box is shown; OK pressed all the same focuses the first failing field.
TEST_F(MBoxFormTest, EachFailingCheckMarksItsFieldInPlaceAndKeepsWhatWasTyped)
{
    struct Case {
        const char *server, *port, *timeout, *user, *password, *addresses;
        const char* message;  // nullptr: the fields pass
        const char* field;
    };
    const Case cases[] = {
        {"", "110", "60", "u", "p", "a@x", "POP3 server must be specified!", "edtPOP3Server"},
        {"pop", "65536", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "99999", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "-1", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "0", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "abc", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "110", "0", "u", "p", "a@x", "Timeout must be integer value between 1 and 600 !", "edtTimeout"},
        {"pop", "110", "601", "u", "p", "a@x", "Timeout must be integer value between 1 and 600 !", "edtTimeout"},
        {"pop", "110", "60", "", "p", "a@x", "User ID must be specified!", "edtUserID"},
        {"pop", "110", "60", "u", "", "a@x", "User Password must be specified!", "edtPassword"},
        {"pop", "110", "60", "u", "p", "", "Destination address must be specified!", "memToAddr"},
        // The first failing check is the one focused.
        {"", "x", "0", "", "", "", "POP3 server must be specified!", "edtPOP3Server"},
        // Blank lines are no destination: such a box would fetch mail for nobody.
        {"pop", "110", "60", "u", "p", "   ", "Destination address must be specified!", "memToAddr"},
        {"pop", "110", "60", "u", "p", "\n \t\n\n", "Destination address must be specified!", "memToAddr"},
        // Every line is one address, optionally with "|" and a name.
        {"pop", "110", "60", "u", "p", "a@x\nthis is not an address",
         "Destination address \"this is not an address\" is not an address (it holds a blank)!", "memToAddr"},
        {"pop", "110", "60", "u", "p", "Joe <joe@example.org>|Joe",
         "Destination address \"Joe <joe@example.org>\" is not an address (it holds a blank)!", "memToAddr"},
        // Bounds included; one address among blank lines is enough.
        {"pop", "1", "1", "u", "p", "\n  a@x\n", nullptr, nullptr},
        {"pop", "65535", "600", "u", "p", "a@x\nb@example.org|Bee\n", nullptr, nullptr},
    };
    form_.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message ? c.message : "passes") + " / " + c.port + " / " + c.addresses);
        Fill(c.server, c.port, c.timeout, c.user, c.password, c.addresses);
        boxes_.clear();
        EXPECT_EQ(form_.btnOk->isEnabled(), c.message == nullptr);  // checked while typing
        form_.btnCancel->setFocus();
        EXPECT_EQ(form_.FieldsValid(true), c.message == nullptr);
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(form_.edtPOP3port->text(), c.port);  // never reset
        EXPECT_EQ(form_.edtTimeout->text(), c.timeout);
        if (!c.message) {
            for (QWidget* field : {static_cast<QWidget*>(form_.edtPOP3Server), static_cast<QWidget*>(form_.memToAddr)})
                EXPECT_TRUE(field->accessibleDescription().isEmpty());
            continue;
        }
        auto* field = form_.findChild<QWidget*>(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(form_.focusWidget(), field);
        EXPECT_EQ(form_.FocusedControl, c.field);
        EXPECT_EQ(field->accessibleDescription().toStdString(), c.message);
        EXPECT_TRUE(field->property("invalid").toBool());
        auto* line = form_.findChild<QLabel*>(QString(c.field) + "Problem");
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text().toStdString(), c.message);
    }
    // Mended, the marks go.
    Fill("pop", "110", "60", "u", "p", "a@x");
    EXPECT_TRUE(form_.btnOk->isEnabled());
    EXPECT_FALSE(form_.findChild<QLabel*>("memToAddrProblem")->isVisible());
    EXPECT_FALSE(form_.memToAddr->property("invalid").toBool());
}

TEST_F(MBoxFormTest, DialogToBoxAndBackKeepsEveryFieldAndDropsBlankAddressLines)
{
    settings::TMailboxSettings box = JoesBox("s e|cret");
    box.FLeaveOnServer = true;
    box.FToAddresses = {"a@x", "Bee <b@x>|Bee"};
    box.FUseLog = false;
    form_.BoxToDialog(box);
    EXPECT_EQ(form_.edtPOP3port->text(), "995");
    EXPECT_EQ(form_.memToAddr->toPlainText(), "a@x\nBee <b@x>|Bee");
    // A blank line in the middle would end the stored list there.
    form_.memToAddr->setPlainText("a@x\n   \n  c@x  \n\n");
    mailboxes::TPOP3Box back;
    form_.DialogToBox(back);
    EXPECT_EQ(back.FServer, box.FServer);
    EXPECT_EQ(back.FPort, 995);
    EXPECT_EQ(back.FTimeout, 30);
    EXPECT_EQ(back.FUserID, "joe");
    EXPECT_EQ(back.FPassword, "s e|cret");
    EXPECT_TRUE(back.FLeaveOnServer);
    EXPECT_FALSE(back.FUseLog);
    EXPECT_EQ(back.FToAddresses, (std::vector<std::string>{"a@x", "c@x"}));
}

// The overwrite question: when it is asked, and what Yes and No do.
TEST_F(MBoxFormTest, OverwriteQuestionGuardsAnotherMailboxOfTheSameName)
{
    PutIni("[joe - pop.a]\nPOP3 Server=pop.a\nUser ID=joe\n"
           "[ann - pop.a]\nPOP3 Server=pop.a\nUser ID=ann\n"
           "[kim - pop.a]\nUser ID=kim\n");  // no server: not a mailbox in use
    host::IniFile ini(IniPath());
    form_.ConfigIni = &ini;
    struct Case {
        bool modify;
        const char *oldUser, *oldServer, *user, *server;
        int answer;  // 0: no question expected
        bool accepted;
        bool identityChanged;
    };
    const Case cases[] = {
        {false, "", "", "joe", "pop.a", support::id::No, false, true},      // adding under a used name
        {false, "", "", "JOE", "POP.A", support::id::Yes, true, true},      // names match without case
        {false, "", "", "new", "pop.a", 0, true, true},                     // a free name
        {false, "", "", "kim", "pop.a", 0, true, true},                     // section without a server
        {true, "joe", "pop.a", "joe", "pop.a", 0, true, false},             // modified in place
        {true, "joe", "pop.a", "Joe", "pop.a", 0, true, true},              // letter case only: itself
        {true, "joe", "pop.a", "ann", "pop.a", support::id::No, false, true},  // onto another mailbox
        {true, "joe", "pop.a", "ann", "pop.a", support::id::Yes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " - " + c.server + (c.modify ? " (modify)" : " (add)"));
        form_.ClearFields();
        form_.FModifyMode = c.modify;
        form_.FOldSection = c.modify ? std::string(c.oldUser) + " - " + c.oldServer : "";
        Fill(c.oldServer, "110", "60", c.oldUser, "pw", "a@x");
        form_.show();  // FormShow remembers server and user ID
        EXPECT_EQ(form_.FOldServer, c.oldServer);
        form_.edtPOP3Server->setText(c.server);
        form_.edtUserID->setText(c.user);
        form_.setResult(0);
        boxes_.clear();
        if (c.answer)
            answers_.push_back(c.answer);
        form_.btnOkClick();
        if (c.answer) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text, "Mail box \"" + std::string(c.user) + " - " + c.server +
                                          "\" is already exists. Overwrite?");
            EXPECT_EQ(boxes_[0].flags,
                      support::mb::IconQuestion | support::mb::YesNo | support::mb::DefButton2);
        } else {
            EXPECT_TRUE(boxes_.empty());
        }
        EXPECT_EQ(form_.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(form_.isVisible(), !c.accepted);  // No keeps it open for a change
        EXPECT_EQ(form_.FIdentityChanged, c.identityChanged);
        form_.hide();
    }
    answers_.clear();
}

TEST_F(MBoxFormTest, OkWithInvalidFieldsStaysOpenAndAsksNothingElse)
{
    form_.show();
    Fill("pop", "99999", "60", "u", "p", "a@x");
    form_.btnOkClick();
    EXPECT_TRUE(form_.isVisible());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(form_.edtPOP3port->text(), "99999");
    EXPECT_EQ(form_.edtPOP3port->accessibleDescription(), "POP3 port must be integer value!");
}


// "Deliver to:" chooses what is shown and what is checked: addresses need
// the destination list, an IMAP folder needs its account and not the list.
// Each IMAP field fails in place with the words of its row's check.
TEST_F(MBoxFormTest, TheDeliverToChoiceSwitchesWhatIsShownAndChecked)
{
    form_.show();
    EXPECT_EQ(form_.cbxDeliverTo->currentText(), "addresses, by SMTP");
    EXPECT_TRUE(form_.pnlAddresses->isVisible());
    EXPECT_FALSE(form_.pnlImap->isVisible());
    EXPECT_EQ(form_.cbxImapSecurity->currentText(), "TLS");
    EXPECT_EQ(form_.edtImapPort->text(), "993");
    EXPECT_EQ(form_.edtImapFolder->text(), "INBOX");
    Fill("pop", "995", "60", "u", "p", "");
    EXPECT_EQ(form_.memToAddr->accessibleDescription(), "Destination address must be specified!");

    form_.cbxDeliverTo->setCurrentText("an IMAP folder");
    EXPECT_FALSE(form_.pnlAddresses->isVisible());
    EXPECT_TRUE(form_.pnlImap->isVisible());
    EXPECT_TRUE(form_.memToAddr->accessibleDescription().isEmpty()) << "the list is not used";
    struct Case {
        const char *server, *port, *user, *password, *folder, *pin, *token;
        int security;         // index: None, STARTTLS, TLS
        const char* message;  // nullptr: the fields pass
        const char* field;
    };
    const char* pin = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
    const Case cases[] = {
        {"", "993", "me", "pw", "INBOX", "", "", 2, "IMAP server must be specified!", "edtImapServer"},
        {"imap", "0", "me", "pw", "INBOX", "", "", 2, "IMAP port must be integer value!", "edtImapPort"},
        {"imap", "x", "me", "pw", "INBOX", "", "", 2, "IMAP port must be integer value!", "edtImapPort"},
        {"imap", "993", "", "pw", "INBOX", "", "", 2, "IMAP user must be specified!", "edtImapUser"},
        {"imap", "993", "me", "", "INBOX", "", "", 2, "IMAP password must be specified!", "edtImapPassword"},
        {"imap", "993", "me", "pw", "", "", "", 2,
         "IMAP folder must be a name of 1 to 255 bytes without line breaks or other control characters!",
         "edtImapFolder"},
        {"imap", "993", "me", "pw", "INBOX", "12", "", 2,
         "The certificate fingerprint must be a SHA-256 fingerprint (64 hexadecimal digits)!", "edtImapCertificate"},
        {"imap", "143", "me", "", "INBOX", "", "get-token", 0,
         "An IMAP token command needs IMAP security TLS or STARTTLS!", "edtImapTokenCommand"},
        {"imap", "143", "me", "", "Archive/2026", pin, "get-token", 1, nullptr, nullptr},
        {"imap", "993", "me", "pw", "INBOX", "", "", 2, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "passes");
        form_.cbxImapSecurity->setCurrentIndex(c.security);
        form_.edtImapServer->setText(c.server);
        form_.edtImapPort->setText(c.port);
        form_.edtImapUser->setText(c.user);
        form_.edtImapPassword->setText(c.password);
        form_.edtImapFolder->setText(c.folder);
        form_.edtImapCertificate->setText(c.pin);
        form_.edtImapTokenCommand->setText(c.token);
        ExpectChecked(c.message, c.field);
    }
    // Back to addresses: the IMAP fields are no longer checked, the list is.
    form_.edtImapServer->clear();
    form_.cbxDeliverTo->setCurrentText("addresses, by SMTP");
    EXPECT_TRUE(form_.pnlAddresses->isVisible());
    EXPECT_FALSE(form_.pnlImap->isVisible());
    EXPECT_TRUE(form_.edtImapServer->accessibleDescription().isEmpty());
    EXPECT_FALSE(form_.btnOk->isEnabled());
    form_.memToAddr->setPlainText("a@x");
    EXPECT_TRUE(form_.btnOk->isEnabled());
}

// The security's usual port follows it; a port of the user's own stays.
TEST_F(MBoxFormTest, TheImapPortFollowsTheSecurityUnlessTypedOver)
{
    form_.cbxImapSecurity->setCurrentText("STARTTLS");
    EXPECT_EQ(form_.edtImapPort->text(), "143");
    form_.cbxImapSecurity->setCurrentText("TLS");
    EXPECT_EQ(form_.edtImapPort->text(), "993");
    form_.edtImapPort->setText("1993");
    form_.cbxImapSecurity->setCurrentText("None");
    EXPECT_EQ(form_.edtImapPort->text(), "1993");
}

TEST_F(MBoxFormTest, ImapFieldsRoundTripAndAChoiceOfNeitherWayMustBeMade)
{
    settings::TMailboxSettings box = JoesBox("pw");
    box.FDeliverTo = settings::TDeliverTo::Imap;
    box.FImapServer = "imap.example.net";
    box.FImapPort = 1143;
    box.FImapSecurity = settings::TTlsMode::StartTls;
    box.FImapUser = "joe@example.net";
    box.FImapPassword = " app pw ";
    box.FImapFolder = "Old mail";
    box.FImapCertificateSHA256 = std::string(64, 'b');
    box.FImapTokenCommand = "helper --me";
    form_.BoxToDialog(box);
    EXPECT_EQ(form_.cbxDeliverTo->currentText(), "an IMAP folder");
    EXPECT_EQ(form_.cbxImapSecurity->currentText(), "STARTTLS");
    EXPECT_TRUE(form_.btnOk->isEnabled()) << "no destination needed";
    mailboxes::TPOP3Box back;
    form_.DialogToBox(back);
    EXPECT_TRUE(static_cast<const settings::TMailboxSettings&>(back) ==
                static_cast<const settings::TMailboxSettings&>(box));
    EXPECT_TRUE(back.FToAddresses.empty());

    // A stored value that names no way chooses none: OK waits for a choice,
    // which is never made for the user.
    box.FDeliverTo = settings::TDeliverTo::Unknown;
    form_.BoxToDialog(box);
    form_.show();
    EXPECT_EQ(form_.cbxDeliverTo->currentIndex(), -1);
    EXPECT_FALSE(form_.pnlAddresses->isVisible());
    EXPECT_FALSE(form_.pnlImap->isVisible());
    EXPECT_FALSE(form_.btnOk->isEnabled());
    EXPECT_EQ(form_.cbxDeliverTo->accessibleDescription(),
              "Deliver To must be SMTP, IMAP, Maildir, MDA or LMTP; until it is, nothing of this mailbox is delivered!");
    form_.DialogToBox(back);
    EXPECT_EQ(back.FDeliverTo, settings::TDeliverTo::Unknown);
    form_.cbxDeliverTo->setCurrentText("an IMAP folder");
    EXPECT_TRUE(form_.btnOk->isEnabled());

    // A mailbox that writes into a Maildir keeps its choice and its path
    // through the dialog and can be saved as it is.
    box.FDeliverTo = settings::TDeliverTo::Maildir;
    box.FMaildirPath = "~/Mail/old";
    form_.BoxToDialog(box);
    EXPECT_EQ(form_.cbxDeliverTo->currentText(), "a local Maildir");
    EXPECT_EQ(form_.edtMaildirPath->text(), "~/Mail/old");
    EXPECT_TRUE(form_.btnOk->isEnabled());
    form_.DialogToBox(back);
    EXPECT_EQ(back.FDeliverTo, settings::TDeliverTo::Maildir);
    EXPECT_EQ(back.FMaildirPath, "~/Mail/old");
}

// Each way loads, shows only its own fields (the destinations where they
// are used) and saves back exactly what was loaded, the fields of the other
// ways included: a mailbox whose choice is not changed keeps every key.
TEST_F(MBoxFormTest, EveryWayRoundTripsAndShowsOnlyItsOwnFields)
{
    using settings::TDeliverTo;
    struct Case {
        TDeliverTo way;
        const char* mdaCommand;
        const char* caption;
        bool addresses, imap, lmtp, maildir, mda;  // shown
    };
    const Case cases[] = {
        {TDeliverTo::Smtp, "procmail -f %F", "addresses, by SMTP", true, false, false, false, false},
        {TDeliverTo::Lmtp, "procmail -f %F", "addresses, by an LMTP server", true, false, true, false, false},
        {TDeliverTo::Imap, "procmail -f %F", "an IMAP folder", false, true, false, false, false},
        {TDeliverTo::Maildir, "procmail -f %F", "a local Maildir", false, false, false, true, false},
        {TDeliverTo::Mda, "procmail -f %F", "a delivery program", false, false, false, false, true},
        {TDeliverTo::Mda, "/usr/lib/dovecot/dovecot-lda -d %T -f %F", "a delivery program", true, false, false, false,
         true},
    };
    form_.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caption) + " / " + c.mdaCommand);
        settings::TMailboxSettings box = JoesBox("pw");
        box.FPasswordCommand = "pass show mail/pop";
        box.FToAddresses = {"joe@example.net", "ann@example.net|Ann"};
        box.FDeliverTo = c.way;
        box.FImapServer = "imap.example.net";
        box.FImapPort = 993;
        box.FImapUser = "joe@example.net";
        box.FImapPasswordCommand = "secret-tool lookup service imap user \"joe x\"";
        box.FLmtpServer = "/run/dovecot/lmtp";
        box.FMaildirPath = "~/Maildir";
        box.FMdaCommand = c.mdaCommand;
        form_.BoxToDialog(box);
        EXPECT_EQ(form_.cbxDeliverTo->currentText().toStdString(), c.caption);
        EXPECT_EQ(form_.pnlAddresses->isVisible(), c.addresses);
        EXPECT_EQ(form_.pnlImap->isVisible(), c.imap);
        EXPECT_EQ(form_.edtLmtpServer->isVisible(), c.lmtp);
        EXPECT_EQ(form_.edtMaildirPath->isVisible(), c.maildir);
        EXPECT_EQ(form_.btnMaildirPath->isVisible(), c.maildir);
        EXPECT_EQ(form_.edtMdaCommand->isVisible(), c.mda);
        EXPECT_TRUE(form_.btnOk->isEnabled()) << form_.Problems().front().second;
        mailboxes::TPOP3Box back;
        form_.DialogToBox(back);
        EXPECT_TRUE(static_cast<const settings::TMailboxSettings&>(back) ==
                    static_cast<const settings::TMailboxSettings&>(box));
        EXPECT_EQ(back.FToAddresses, box.FToAddresses);
    }
    // A %T typed into the command brings the destination list, and its check.
    form_.memToAddr->clear();
    form_.edtMdaCommand->setText("deliver -f %F");
    EXPECT_FALSE(form_.pnlAddresses->isVisible());
    EXPECT_TRUE(form_.btnOk->isEnabled());
    form_.edtMdaCommand->setText("deliver -d %T");
    EXPECT_TRUE(form_.pnlAddresses->isVisible());
    EXPECT_EQ(form_.memToAddr->accessibleDescription(), "Destination address must be specified!");
    EXPECT_FALSE(form_.btnOk->isEnabled());
}

// A password command takes the place of the password, for POP3 and for the
// IMAP account alike; one of blanks only does not, and one whose quote is
// left open is marked at its own field.
TEST_F(MBoxFormTest, APasswordCommandTakesThePlaceOfThePassword)
{
    struct Case {
        bool imap;
        const char *password, *command;
        const char* message;  // nullptr: the fields pass
        const char* field;
    };
    const Case cases[] = {
        {false, "", "", "User Password must be specified!", "edtPassword"},
        {false, "", "   ", "User Password must be specified!", "edtPassword"},
        {false, "", "pass show mail/pop", nullptr, nullptr},
        {false, "pw", "", nullptr, nullptr},
        {false, "", "pass show 'mail/pop", "The password command has a quote that is not closed!", "edtPasswordCommand"},
        {true, "", "", "IMAP password must be specified!", "edtImapPassword"},
        {true, "", " \t", "IMAP password must be specified!", "edtImapPassword"},
        {true, "", "gpg -dq /home/joe/.imap.gpg", nullptr, nullptr},
        {true, "", "gpg -dq \"/home/joe/.imap.gpg", "The password command has a quote that is not closed!",
         "edtImapPasswordCommand"},
    };
    form_.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.imap ? "IMAP: " : "POP3: ") + c.command);
        form_.ClearFields();
        Fill("pop", "995", "60", "u", c.imap ? "pw" : c.password, "a@x");
        form_.edtPasswordCommand->setText(c.imap ? "" : c.command);
        if (c.imap) {
            form_.cbxDeliverTo->setCurrentText("an IMAP folder");
            form_.edtImapServer->setText("imap");
            form_.edtImapUser->setText("me");
            form_.edtImapPassword->setText(c.password);
            form_.edtImapPasswordCommand->setText(c.command);
        }
        ExpectChecked(c.message, c.field);
    }
    // Nor does a token command of blanks, which is saved as none.
    form_.ClearFields();
    Fill("pop", "995", "60", "u", "", "a@x");
    form_.edtTokenCommand->setText("  ");
    ExpectChecked("User Password must be specified!", "edtPassword");
}

// The field of each local way is checked in place by its key's own check,
// only while that way is chosen.
TEST_F(MBoxFormTest, TheFieldOfEachLocalWayIsCheckedInPlace)
{
    struct Case {
        const char* way;
        QLineEdit* TMBoxForm::*field;
        const char* text;
        const char* message;  // nullptr: the fields pass
    };
    const char* lmtp = "LMTP server must be host:port or the full path of a Unix socket!";
    const Case cases[] = {
        {"addresses, by an LMTP server", &TMBoxForm::edtLmtpServer, "", lmtp},
        {"addresses, by an LMTP server", &TMBoxForm::edtLmtpServer, "localhost", lmtp},
        {"addresses, by an LMTP server", &TMBoxForm::edtLmtpServer, "localhost:0", lmtp},
        {"addresses, by an LMTP server", &TMBoxForm::edtLmtpServer, "run/lmtp", lmtp},
        {"addresses, by an LMTP server", &TMBoxForm::edtLmtpServer, "127.0.0.1:24", nullptr},
        {"addresses, by an LMTP server", &TMBoxForm::edtLmtpServer, "[::1]:2424", nullptr},
        {"addresses, by an LMTP server", &TMBoxForm::edtLmtpServer, "/run/dovecot/lmtp", nullptr},
        {"a delivery program", &TMBoxForm::edtMdaCommand, "", "MDA command must be specified!"},
        {"a delivery program", &TMBoxForm::edtMdaCommand, "deliver 'x", "The MDA command has a quote that is not closed!"},
        {"a delivery program", &TMBoxForm::edtMdaCommand, "maildrop", nullptr},
        {"a local Maildir", &TMBoxForm::edtMaildirPath, "",
         "Maildir path must be a full path or begin with ~/ (the home folder)!"},
        {"a local Maildir", &TMBoxForm::edtMaildirPath, "Maildir",
         "Maildir path must be a full path or begin with ~/ (the home folder)!"},
        {"a local Maildir", &TMBoxForm::edtMaildirPath, "~/Maildir", nullptr},
    };
    form_.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.way) + ": " + c.text);
        form_.ClearFields();
        Fill("pop", "995", "60", "u", "p", "a@x");
        form_.cbxDeliverTo->setCurrentText(c.way);
        QLineEdit* field = form_.*c.field;
        field->setText(c.text);
        ExpectChecked(c.message, field->objectName().toUtf8().constData());
        EXPECT_EQ(field->text(), c.text);  // never reset
        if (!c.message) {
            EXPECT_TRUE(field->accessibleDescription().isEmpty());
            continue;
        }
        EXPECT_EQ(form_.focusWidget(), field);
        // Another way does not use the field, nor check it.
        form_.cbxDeliverTo->setCurrentText("addresses, by SMTP");
        EXPECT_TRUE(field->accessibleDescription().isEmpty());
        EXPECT_TRUE(form_.btnOk->isEnabled());
    }
}

// The folder chooser: a folder in the home is written with "~/", any other
// as chosen; Cancel keeps the path. It opens at the path in the field.
TEST_F(MBoxFormTest, TheMaildirChooserFillsThePath)
{
    const QString home = QDir::homePath();
    struct Case {
        const char* before;
        QString start;   // where the chooser opens
        QString chosen;  // empty: cancelled
        QString after;
    };
    const Case cases[] = {
        {"", home, home + "/Mail/in/", "~/Mail/in"},
        {"~/Mail", home + "/Mail", "/var/mail/joe", "/var/mail/joe"},
        {"/srv/mail", "/srv/mail", home, "~"},
        {"~/Mail", home + "/Mail", "", "~/Mail"},
        {"", home, home + "x/Mail", home + "x/Mail"},  // not inside the home
    };
    form_.cbxDeliverTo->setCurrentText("a local Maildir");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        form_.edtMaildirPath->setText(c.before);
        QString asked;
        form_.ChooseFolder = [&](const QString& start) {
            asked = start;
            return c.chosen;
        };
        form_.btnMaildirPath->click();
        EXPECT_EQ(asked, c.start);
        EXPECT_EQ(form_.edtMaildirPath->text(), c.after);
    }
}

}  // namespace
}  // namespace fervane::dialogs
