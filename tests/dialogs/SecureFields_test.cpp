// The secure-connection fields of both dialogs: shown from the settings,
// edited into them, the port following the security while it holds a usual
// value, a pinned fingerprint checked, and a token command standing in for
// the mailbox password.
#include "DialogFixture.h"
#include "dialogs/MBoxForm.h"
#include "dialogs/SetupDialog.h"
#include "mailboxes/POP3Box.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace fervane::dialogs {
namespace {

using settings::TTlsMode;
using testing::DialogTest;

class SecureFieldsTest : public DialogTest {};

TEST_F(SecureFieldsTest, MailboxDialogKeepsTheSecureFields)
{
    TMBoxForm form;
    mailboxes::TPOP3Box box;
    box.FServer = "pop.example.org";
    box.FPort = 995;
    box.FTimeout = 60;
    box.FUserID = "joe";
    box.FSecurity = settings::TTlsMode::Implicit;
    box.FCertificateSHA256 = std::string(64, 'a');
    box.FTokenCommand = "helper --user joe";
    box.FToAddresses = {"a@x"};
    form.BoxToDialog(box);
    EXPECT_EQ(form.cbxSecurity->currentText(), "TLS");
    EXPECT_EQ(form.edtPOP3port->text(), "995");
    // No password: the token command logs in.
    EXPECT_TRUE(form.FieldsValid(false));
    mailboxes::TPOP3Box back;
    form.DialogToBox(back);
    EXPECT_EQ(back.FSecurity, settings::TTlsMode::Implicit);
    EXPECT_EQ(back.FCertificateSHA256, box.FCertificateSHA256);
    EXPECT_EQ(back.FTokenCommand, "helper --user joe");

    // The usual port follows the choice; a port of one's own stays.
    form.cbxSecurity->setCurrentIndex(1);  // STLS
    EXPECT_EQ(form.edtPOP3port->text(), "110");
    form.cbxSecurity->setCurrentIndex(2);
    EXPECT_EQ(form.edtPOP3port->text(), "995");
    form.edtPOP3port->setText("1995");
    form.cbxSecurity->setCurrentIndex(0);
    EXPECT_EQ(form.edtPOP3port->text(), "1995");

    form.edtCertificate->setText("12:34");
    EXPECT_FALSE(form.FieldsValid(false));
    form.edtCertificate->clear();
    form.edtTokenCommand->clear();
    EXPECT_FALSE(form.FieldsValid(false));  // neither password nor token
}

TEST_F(SecureFieldsTest, SetupDialogShowsAndStoresTheSmtpLogin)
{
    PutIni("[Main Options]\nSMTP Server=smtp.example.org\nSMTP Port=587\nSMTP Security=STARTTLS\n"
           "SMTP User=joe@example.org\n");
    TSetupDialog setup(IniPath());
    EXPECT_EQ(setup.ui.cbxSMTPSecurity->currentText(), "STARTTLS");
    EXPECT_EQ(setup.ui.edtSMTPUser->text(), "joe@example.org");
    EXPECT_EQ(setup.ui.edtSMTPPassword->echoMode(), QLineEdit::Password);
    setup.ui.cbxSMTPSecurity->setCurrentIndex(2);
    EXPECT_EQ(setup.ui.edtSMTPPort->text(), "465");
    EXPECT_EQ(setup.Settings.SMTPSecurity, settings::TTlsMode::Implicit);
    setup.ui.edtSMTPPassword->setText("app-pw");
    setup.ui.edtSMTPTokenCommand->setText("helper");
    EXPECT_EQ(setup.Settings.SMTPPassword, "app-pw");
    EXPECT_EQ(setup.Settings.SMTPTokenCommand, "helper");
    EXPECT_EQ(setup.ReadSMTPSecurity(), settings::TTlsMode::StartTls);  // the file until it is saved
}

// Beside the password fields a note says the password goes without
// encryption, shown only while no secure connection is chosen.
TEST_F(SecureFieldsTest, PasswordNoteShownWithoutASecureConnection)
{
    TMBoxForm form;
    mailboxes::TPOP3Box box;
    box.FServer = "pop.example.org";
    box.FUserID = "joe";
    box.FSecurity = settings::TTlsMode::Implicit;
    form.BoxToDialog(box);
    EXPECT_TRUE(form.lblPlainPassword->isHidden());
    form.cbxSecurity->setCurrentIndex(0);
    EXPECT_FALSE(form.lblPlainPassword->isHidden());
    EXPECT_NE(form.lblPlainPassword->text().indexOf("without encryption"), -1);
    form.cbxSecurity->setCurrentIndex(1);
    EXPECT_TRUE(form.lblPlainPassword->isHidden());
    box.FSecurity = settings::TTlsMode::None;
    form.BoxToDialog(box);
    EXPECT_FALSE(form.lblPlainPassword->isHidden());

    PutIni("[Main Options]\nSMTP Server=smtp.example.org\nSMTP Security=STARTTLS\n");
    TSetupDialog setup(IniPath());
    EXPECT_TRUE(setup.ui.lblPlainPassword->isHidden());
    setup.ui.cbxSMTPSecurity->setCurrentIndex(0);
    EXPECT_FALSE(setup.ui.lblPlainPassword->isHidden());
}

// The envelope fields show the file's keys and edit their holders; a
// destination too long for a command is refused by the mailbox dialog.
TEST_F(SecureFieldsTest, EnvelopeFieldsAndTheAddressLimit)
{
    PutIni("[Main Options]\nSMTP Server=smtp.example.org\nSMTP Envelope Sender=relay@me.example\n"
           "HELO Name=mx.me.example\n");
    TSetupDialog setup(IniPath());
    EXPECT_EQ(setup.ui.edtEnvelopeSender->text(), "relay@me.example");
    EXPECT_EQ(setup.ui.edtHeloName->text(), "mx.me.example");
    setup.ui.edtHeloName->setText("gw.me.example");
    EXPECT_EQ(setup.Settings.HELOName, "gw.me.example");

    TMBoxForm form;
    mailboxes::TPOP3Box box;
    box.FServer = "pop.example.org";
    box.FUserID = "joe";
    box.FPassword = "pw";
    box.FPort = 110;
    box.FTimeout = 60;
    // 254 octets: a local part of 64 and labels of 63, 63 and 61.
    const std::string domain = std::string(63, 'd') + "." + std::string(63, 'e') + ".";
    box.FToAddresses = {"a@x", std::string(64, 'l') + "@" + domain + std::string(61, 'f')};
    form.BoxToDialog(box);
    EXPECT_TRUE(form.FieldsValid(false));
    box.FToAddresses = {"a@x", std::string(64, 'l') + "@" + domain + std::string(62, 'f')};
    form.BoxToDialog(box);
    EXPECT_FALSE(form.FieldsValid(false));
}

}  // namespace
}  // namespace fervane::dialogs
