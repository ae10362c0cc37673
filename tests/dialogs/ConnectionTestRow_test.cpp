// The Test buttons of both dialogs against real servers with self-signed
// certificates: the fields as typed are tested (nothing saved first), the
// button reads "Testing..." while the dialog stays usable, the untrusted
// certificate comes with its fingerprint and a button that pins it into the
// Certificate field, and the second test passes. Closing a dialog ends a
// running test.
#include "DialogFixture.h"
#include "dialogs/ConnectionTestRow.h"
#include "dialogs/MBoxForm.h"
#include "dialogs/SetupDialog.h"

#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"
#include "tests/fixtures/TestPki.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdlib>

namespace fervane::dialogs {
namespace {

using fixtures::WaitUntil;
using testing::DialogTest;
using fervane::testing::Dovecot;
using fervane::testing::SmtpSink;
using fervane::testing::TestPki;

class ConnectionTestRowTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        ASSERT_TRUE(certs_.isValid());
        pki_ = std::make_unique<TestPki>(certs_.path().toStdString());
        self_ = pki_->issue("self", {"localhost"}, {"127.0.0.1"}, -1, 30, true);
        ::setenv("SSL_CERT_FILE", pki_->caFile().c_str(), 1);  // trusts the test CA only
    }
    void TearDown() override
    {
        ::unsetenv("SSL_CERT_FILE");
        DialogTest::TearDown();
    }
    // Presses Test and waits for the outcome; the button is busy meanwhile.
    static std::string Test(TConnectionTestRow& row)
    {
        row.btnTest->click();
        EXPECT_FALSE(row.btnTest->isEnabled());
        EXPECT_EQ(row.btnTest->text(), "Testing...");
        EXPECT_TRUE(WaitUntil([&] { return row.btnTest->isEnabled(); }, 40000)) << "no outcome";
        EXPECT_EQ(row.btnTest->text(), "Test co&nnection");
        return row.lblResult->text().toStdString();
    }

    QTemporaryDir certs_;
    std::unique_ptr<TestPki> pki_;
    TestPki::Issued self_;
};

TEST_F(ConnectionTestRowTest, MailboxDialogPinsASelfSignedCertificateAndTestsAgain)
{
    Dovecot pop;
    pop.enableTls(QString::fromStdString(self_.certFile), QString::fromStdString(self_.keyFile));
    FERVANE_START_DOVECOT(pop);
    pop.addMessage("Subject: one\n\nfirst\n");

    TMBoxForm form;
    form.ClearFields();  // TLS on 995: the port is typed over
    form.edtPOP3Server->setText("127.0.0.1");
    form.edtPOP3port->setText(QString::number(pop.tlsPort()));
    form.edtUserID->setText(pop.user());
    form.edtPassword->setText(pop.password());
    form.memToAddr->setPlainText("a@x");
    form.show();
    TConnectionTestRow& row = *form.rowTest;

    const std::string first = Test(row);
    EXPECT_NE(first.find("certificate is not trusted"), std::string::npos) << first;
    EXPECT_EQ(first.find(pop.password().toStdString()), std::string::npos);
    ASSERT_TRUE(row.btnTrust->isVisible());
    EXPECT_TRUE(form.edtCertificate->text().isEmpty());
    row.btnTrust->click();
    EXPECT_EQ(form.edtCertificate->text().toStdString(), self_.sha256);
    EXPECT_FALSE(row.btnTrust->isVisible());

    const std::string second = Test(row);
    EXPECT_EQ(second, "Connected to 127.0.0.1:" + std::to_string(pop.tlsPort())
                          + " with TLS 1.3; logged in as fervane; 1 message waiting.");
    EXPECT_FALSE(row.btnTrust->isVisible());
    EXPECT_TRUE(form.FieldsValid(false));  // the pin is a valid field: OK keeps it
    EXPECT_EQ(pop.messageCount(), 1);

    // A wrong password as typed: the server's words, not the password.
    form.edtPassword->setText("typed-wrong-pw");
    const std::string refused = Test(row);
    EXPECT_NE(refused.find("-ERR [AUTH] Authentication failed."), std::string::npos) << refused;
    EXPECT_EQ(refused.find("typed-wrong-pw"), std::string::npos);
}

// The IMAP folder's own Test button checks the IMAP account as typed, not
// the POP3 server, and says the component's outcome.
TEST_F(ConnectionTestRowTest, MailboxDialogTestsTheImapAccountAsTyped)
{
    Dovecot imap;
    imap.enableImap();
    FERVANE_START_DOVECOT(imap);
    TMBoxForm form;
    form.edtPOP3Server->setText("pop.invalid");
    form.edtUserID->setText("nobody");
    form.cbxDeliverTo->setCurrentText("an IMAP folder");
    form.edtImapServer->setText("127.0.0.1");
    form.cbxImapSecurity->setCurrentText("None");
    form.edtImapPort->setText(QString::number(imap.imapPort()));
    form.edtImapUser->setText(imap.user());
    form.edtImapPassword->setText(imap.password());
    form.show();
    const std::string passed = Test(*form.rowImapTest);
    EXPECT_EQ(passed.rfind("Connected to 127.0.0.1:" + std::to_string(imap.imapPort()) +
                               " without encryption; logged in as fervane; for delivery it offers ",
                           0),
              0u)
        << passed;
    form.edtImapPassword->setText("typed-wrong-imap-pw");
    const std::string refused = Test(*form.rowImapTest);
    EXPECT_NE(refused.find("the server refused the login as fervane: "), std::string::npos) << refused;
    EXPECT_EQ(refused.find("typed-wrong-imap-pw"), std::string::npos);
    EXPECT_TRUE(form.rowTest->lblResult->text().isEmpty()) << "the POP3 row was not asked";
}

TEST_F(ConnectionTestRowTest, SetupPinsTheSmtpServersCertificateAndTestsAgain)
{
    SmtpSink sink;
    SmtpSink::Options o;
    o.tls = "starttls";
    o.tlsCert = self_.certFile;
    o.tlsKey = self_.keyFile;
    o.auth = "relay-user:relay-pw-123";
    FERVANE_START_SMTP_SINK(sink, o);

    PutIni("[Main Options]\nSMTP Server=smtp.example.org\n");
    TSetupDialog setup(IniPath());
    setup.ui.edtSMTPServer->setText("127.0.0.1");
    setup.ui.cbxSMTPSecurity->setCurrentIndex(1);  // STARTTLS
    setup.ui.edtSMTPPort->setText(QString::number(sink.port()));
    setup.ui.edtSMTPUser->setText("relay-user");
    setup.ui.edtSMTPPassword->setText("relay-pw-123");
    setup.Window()->show();
    TConnectionTestRow& row = *setup.ui.rowSMTPTest;

    const std::string first = Test(row);
    EXPECT_NE(first.find("certificate is not trusted"), std::string::npos) << first;
    ASSERT_TRUE(row.btnTrust->isVisible());
    row.btnTrust->click();
    EXPECT_EQ(setup.ui.edtSMTPCertificate->text().toStdString(), self_.sha256);
    EXPECT_EQ(setup.Settings.SMTPCertificateSHA256, self_.sha256);  // saved with OK

    const std::string second = Test(row);
    EXPECT_EQ(second.rfind("Connected to 127.0.0.1:" + std::to_string(sink.port())
                               + " with TLS 1.3 after STARTTLS; logged in as relay-user; the server offers ",
                           0),
              0u)
        << second;
    EXPECT_TRUE(sink.messages().empty());
    setup.Window()->reject();
}

TEST_F(ConnectionTestRowTest, ClosingTheDialogEndsARunningTest)
{
    fixtures::ScriptedServer server;
    server.addScript({"S: +OK ready", "H"});  // a server that stops answering
    ASSERT_TRUE(server.listen());
    TMBoxForm form;
    form.ClearFields();
    form.cbxSecurity->setCurrentIndex(0);
    form.edtPOP3Server->setText(QString::fromStdString(server.host()));
    form.edtPOP3port->setText(QString::number(server.port()));
    form.edtUserID->setText("joe");
    form.edtPassword->setText("pw");
    form.show();
    TConnectionTestRow& row = *form.rowTest;
    row.btnTest->click();
    ASSERT_TRUE(WaitUntil([&] { return server.receivedLines(0).size() >= 1; }, 5000)) << server.report();
    EXPECT_TRUE(row.Test().Running());
    form.reject();
    EXPECT_FALSE(row.Test().Running());
    EXPECT_TRUE(WaitUntil([&] { return server.clientClosed(0); }, 5000));
    // The next showing starts clean.
    EXPECT_TRUE(row.btnTest->isEnabled());
    EXPECT_TRUE(row.lblResult->text().isEmpty());
}

}  // namespace
}  // namespace fervane::dialogs
