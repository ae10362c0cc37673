// Renders every page of the setup dialog and the mailbox dialog to PNG files
// (for the documentation; FERVANE_SCREENSHOT_DIR names the folder, else the
// build folder's "screenshots").
#include "dialogs/MBoxForm.h"
#include "dialogs/SetupDialog.h"

#include "DialogFixture.h"
#include "dialogs/ConnectionTestRow.h"
#include "support/Version.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"
#include "tests/fixtures/TestPki.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <cstdlib>
#include <tuple>

namespace fervane::dialogs {
namespace {

using settings::TSetupPage;

// Both tests draw through Save: a test sets up a window's fields, hands the window over and hides
// it afterwards, since Save leaves it on screen. The pictures go to one folder under fixed names,
// so a new run writes over the files of the last one.
class ScreenshotTest : public testing::DialogTest {
protected:
    // An unset variable and an empty one both lead to the build folder. mkpath also makes missing
    // parent folders and accepts a folder that is there already, so calling this for each picture
    // does no harm.
    static QString Folder()
    {
        const char* chosen = std::getenv("FERVANE_SCREENSHOT_DIR");
        QString folder = chosen && *chosen ? QString(chosen) : QString(FERVANE_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        return folder;
    }
    // Returns void because ASSERT_FALSE needs that. A failed assertion here leaves only this
    // function, and the calling test goes on to its next picture.
    static void Save(QWidget* window, const QString& name)
    {
        // The window is shown before it is sized and grabbed, and the pending events are run in
        // between, so that layout and painting have caught up with the fields just set.
        window->show();
        window->adjustSize();
        QCoreApplication::processEvents();
        const QImage image = window->grab().toImage();
        ASSERT_FALSE(image.isNull());
        // Text was drawn: the picture is not one flat colour.
        const QColor first = image.pixelColor(image.width() / 2, image.height() / 2);
        bool varied = false;
        // Looks at every third pixel in both directions and stops at the first that differs from
        // the middle one.
        for (int y = 0; y < image.height() && !varied; y += 3)
            for (int x = 0; x < image.width() && !varied; x += 3)
                varied = image.pixelColor(x, y) != first;
        // An expectation, not an assertion: a flat picture fails the test but is still saved and
        // can be looked at.
        EXPECT_TRUE(varied) << name.toStdString();
        EXPECT_TRUE(image.save(Folder() + "/" + name + ".png")) << name.toStdString();
    }
};

TEST_F(ScreenshotTest, EveryPageOfBothDialogs)
{
    support::InitVersionInfo();
    // Two mailboxes fill the list, and the switched-on options enable the fields that belong to
    // them, so the pages are not drawn empty or greyed out.
    PutIni("[Main Options]\nSMTP Server=smtp.example.org\nWarn Postmaster=1\nPostmaster Email=postmaster@example.org\n"
           "Prevent Large Messages=1\nSend As Attachment=1\n"
           "[joe - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=joe\nUser Password=pw\n"
           "To Address 0=joe@example.net\n"
           "[ann - mail.example.com]\nPOP3 Server=mail.example.com\nUser ID=ann\nUser Password=pw\n"
           "To Address 0=ann@example.net\n");
    TSetupDialog setup(IniPath());
    setup.FormActivate();
    const std::pair<settings::TSetupPage, const char*> pages[] = {
        {settings::TSetupPage::tstMain, "setup-main"},
        {settings::TSetupPage::tstPOP3, "setup-mailboxes"},
        {settings::TSetupPage::tstAdvanced, "setup-advanced"},
        {settings::TSetupPage::tstAbout, "setup-about"},
    };
    // With a row selected the mailbox page is drawn with Modify and Delete enabled.
    setup.ui.lbxBoxes->setCurrentRow(0);
    for (const auto& [page, name] : pages) {
        setup.SelectPage(page);
        Save(setup.Window(), name);
    }
    setup.Window()->hide();

    // The SMTP password from a password manager.
    setup.SelectPage(settings::TSetupPage::tstMain);
    setup.ui.edtSMTPUser->setText("joe@example.org");
    setup.ui.edtSMTPPasswordCommand->setText("pass show mail/smtp");
    Save(setup.Window(), "setup-password-command");
    setup.Window()->hide();

    // The setup dialog's own mailbox form, filled directly and never accepted, so no mailbox is
    // stored. What is typed stays from one picture to the next unless it is cleared or replaced.
    TMBoxForm& form = setup.MBoxForm();
    form.setWindowTitle("Modify joe - pop.example.org");
    form.edtPOP3Server->setText("pop.example.org");
    form.edtUserID->setText("joe");
    form.edtPassword->setText("secret");
    form.memToAddr->setPlainText("joe@example.net\njoe@home.example|Joe at home");
    form.cbxLeaveOnServer->setChecked(true);
    Save(&form, "mailbox");
    form.hide();

    // Into a folder of an IMAP account instead of the addresses.
    form.cbxDeliverTo->setCurrentText("an IMAP folder");
    form.edtImapServer->setText("imap.example.net");
    form.edtImapUser->setText("joe@example.net");
    form.edtImapPassword->setText("app-password");
    form.edtImapFolder->setText("POP3/pop.example.org");
    // An enabled OK shows that the fields pass the dialog's checks. If they don't, the test ends
    // here and the later pictures are not made.
    ASSERT_TRUE(form.btnOk->isEnabled());
    Save(&form, "mailbox-imap");
    form.hide();

    // The local ways, the POP3 password from a password manager.
    form.edtPassword->clear();
    // The password was emptied just before, so the command alone must satisfy the login check for
    // OK to be enabled in the loop below.
    form.edtPasswordCommand->setText("pass show mail/pop");
    // Each row holds the entry to choose, the field that this way of delivery needs, a value for
    // it and the picture's name.
    const std::tuple<const char*, QLineEdit*, const char*, const char*> local[] = {
        {"addresses, by an LMTP server", form.edtLmtpServer, "/run/dovecot/lmtp", "mailbox-lmtp"},
        {"a local Maildir", form.edtMaildirPath, "~/Maildir", "mailbox-maildir"},
        {"a delivery program", form.edtMdaCommand, "/usr/bin/procmail -f %F", "mailbox-mda"},
    };
    for (const auto& [way, field, text, name] : local) {
        // The text must match an entry of the list word for word to select it.
        form.cbxDeliverTo->setCurrentText(way);
        field->setText(text);
        ASSERT_TRUE(form.btnOk->isEnabled()) << name;
        Save(&form, name);
        form.hide();
    }
    form.edtPasswordCommand->clear();
    form.edtPassword->setText("secret");
    form.cbxDeliverTo->setCurrentText("addresses, by SMTP");

    // The checks at work: a port out of range and a line that is no address.
    form.setWindowTitle("New Mailbox");
    form.ClearFields();
    form.edtPOP3Server->setText("pop.example.org");
    // Above 65535, the highest port number there is.
    form.edtPOP3port->setText("99999");
    form.edtUserID->setText("ann");
    form.edtPassword->setText("secret");
    form.memToAddr->setPlainText("ann@example.net\nAnn at home <ann@home.example>");
    ASSERT_FALSE(form.btnOk->isEnabled());
    Save(&form, "mailbox-invalid");
    form.hide();
}

// The mailbox dialog's Test connection: a self-signed certificate offered for
// pinning, and the test after the pin.
TEST_F(ScreenshotTest, TestConnectionOfferAndSuccess)
{
    // Declared first and so destroyed last: the certificate and key files must exist for as long
    // as the servers below use them.
    QTemporaryDir certs;
    fervane::testing::TestPki pki(certs.path().toStdString());
    // The certificate names both localhost and 127.0.0.1. The dialogs connect to "localhost", so
    // the host name fits and what is left to settle is trust.
    const auto self = pki.issue("self", {"localhost"}, {"127.0.0.1"}, -1, 30, true);
    fervane::testing::Dovecot pop;
    pop.enableTls(QString::fromStdString(self.certFile), QString::fromStdString(self.keyFile));
    FERVANE_START_DOVECOT(pop);
    for (int i = 0; i < 3; ++i)
        pop.addMessage("Subject: waiting\n\nbody\n");
    ::setenv("SSL_CERT_FILE", pki.caFile().c_str(), 1);

    TMBoxForm form;
    form.setWindowTitle("New Mailbox");
    // Clearing comes before the port is set, because cleared fields hold the usual port 995 and
    // would replace the test server's.
    form.ClearFields();
    form.edtPOP3Server->setText("localhost");
    form.edtPOP3port->setText(QString::number(pop.tlsPort()));
    form.edtUserID->setText(pop.user());
    form.edtPassword->setText(pop.password());
    form.memToAddr->setPlainText("joe@example.net");
    form.show();
    TConnectionTestRow& row = *form.rowTest;
    // The end of a test is seen by the button being enabled again, for at most 30 seconds. This
    // counts on the click disabling it at once; otherwise the wait would end before the test had
    // run.
    auto test = [&] {
        row.btnTest->click();
        EXPECT_TRUE(fixtures::WaitUntil([&] { return row.btnTest->isEnabled(); }, 30000));
    };
    // Nothing is pinned yet, so this first run has to end with the offer to trust the certificate.
    test();
    EXPECT_TRUE(row.btnTrust->isVisible()) << row.lblResult->text().toStdString();
    // The condition never becomes true, so this is a plain wait of 100 ms, and its result is
    // ignored.
    fixtures::WaitUntil([] { return false; }, 100);
    Save(&form, "mailbox-test-untrusted");
    // Accepts the offered certificate; the same test, run again with no other change, must then
    // succeed.
    row.btnTrust->click();
    test();
    EXPECT_TRUE(row.LastResult().ok) << row.lblResult->text().toStdString();
    fixtures::WaitUntil([] { return false; }, 100);  // the layout follows the wrapped words
    Save(&form, "mailbox-test-ok");
    form.hide();

    // Setup's test of the SMTP server, pinned already.
    fervane::testing::SmtpSink sink;
    fervane::testing::SmtpSink::Options o;
    o.tls = "starttls";
    o.tlsCert = self.certFile;
    o.tlsKey = self.keyFile;
    // The same user and password as the dialog gets below: the user from the file, the password
    // typed.
    o.auth = "joe@example.org:app-pw";
    FERVANE_START_SMTP_SINK(sink, o);
    PutIni("[Main Options]\nSMTP Server=localhost\nSMTP Security=STARTTLS\nSMTP User=joe@example.org\n");
    TSetupDialog setup(IniPath());
    setup.FormActivate();
    // The file names no port, so the test can reach the server only if it uses the value typed
    // here and not a stored one.
    setup.ui.edtSMTPPort->setText(QString::number(sink.port()));
    setup.ui.edtSMTPPassword->setText("app-pw");
    // With the fingerprint entered beforehand there is no offer to accept, and a single run is
    // enough.
    setup.ui.edtSMTPCertificate->setText(QString::fromStdString(self.sha256));
    setup.Window()->show();
    TConnectionTestRow& smtp = *setup.ui.rowSMTPTest;
    smtp.btnTest->click();
    EXPECT_TRUE(fixtures::WaitUntil([&] { return smtp.btnTest->isEnabled(); }, 30000));
    EXPECT_TRUE(smtp.LastResult().ok) << smtp.lblResult->text().toStdString();
    fixtures::WaitUntil([] { return false; }, 100);
    Save(setup.Window(), "setup-test-ok");
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace fervane::dialogs
