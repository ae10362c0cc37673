/*
 * Tests the settings search row in the mailbox dialog and in the setup dialog. The fixture
 * prepares a search environment with a silent local name server and no autoconfig addresses, so
 * what is found comes from the list of known providers. A test shows a dialog, hands that
 * environment to its row, starts a search and waits for the row's widgets to show the outcome. The
 * dialog's own fields are then compared before and after the offer is taken, or after the dialog
 * is closed.
 */
#include "dialogs/FindSettingsRow.h"
#include "dialogs/MBoxForm.h"
#include "dialogs/SetupDialog.h"

#include "DialogFixture.h"
#include "dialogs/Widgets.h"
#include "tests/fixtures/ScriptedServer.h"

#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fervane::dialogs {
namespace {

using fixtures::WaitUntil;

// A name server that never answers: the search goes on to the next sources.
class FindSettingsTest : public testing::DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // The socket is bound but never read, so queries sent to it get no reply. The zeroed
        // address leaves the port at 0, which lets the system pick a free one; getsockname then
        // reads it back for the environment.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        net::ParseNumericAddress("127.0.0.1", environment_.NameServer.emplace());
        net::SetPort(*environment_.NameServer, ntohs(address.sin_port));
        // Short against the 5000 ms the tests wait for an outcome, as the silent server uses this
        // time up.
        environment_.DnsTime = std::chrono::milliseconds(200);
        environment_.AutoconfigUrls.clear();
    }
    void TearDown() override
    {
        ::close(fd_);
        DialogTest::TearDown();
    }
    // Returns null after a failed lookup, since a fatal assertion needs a void function; callers
    // therefore assert the pointer themselves before using it.
    static TFindSettingsRow* RowOf(QWidget* window)
    {
        auto* row = window->findChild<TFindSettingsRow*>("FindSettingsRow");
        EXPECT_NE(row, nullptr);
        return row;
    }
    static void SaveShot(QWidget* window, const QString& name)
    {
        const char* chosen = std::getenv("FERVANE_SCREENSHOT_DIR");
        const QString folder = chosen && *chosen ? QString(chosen) : QString(FERVANE_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        // Size and pending events are settled first, so that the picture shows the finished
        // layout.
        window->adjustSize();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().toImage().save(folder + "/" + name + ".png"));
    }

    int fd_ = -1;
    // A member, so that a test can change it before handing it to the row, as the closing test
    // does with the DNS time.
    mailboxes::TDiscoveryEnvironment environment_;
};

TEST_F(FindSettingsTest, MailboxDialogOffersWhatItFoundAndFillsOnlyOnUseThese)
{
    TMBoxForm form;
    form.setWindowTitle("New Mailbox");
    form.show();
    TFindSettingsRow* row = RowOf(&form);
    ASSERT_NE(row, nullptr);
    row->SetEnvironment(environment_);
    // Values that differ from the offer in all four fields (110 against 995, index 0 against 2),
    // so a field filled too early would show.
    form.edtPOP3Server->setText("typed.example.org");
    form.edtPOP3port->setText("110");
    form.cbxSecurity->setCurrentIndex(0);
    form.edtUserID->setText("typed");

    // Nothing known of this domain: said so, nothing offered.
    row->edtEmailAddress->setText("ann@nothing.test");
    row->btnFindSettings->click();
    // The button is disabled within the click and enabled again at the end, which makes it the
    // signal to wait for when no offer appears.
    EXPECT_FALSE(row->btnFindSettings->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return row->btnFindSettings->isEnabled(); }, 5000));
    EXPECT_TRUE(row->lblFound->text().contains("No POP3 settings found for nothing.test"))
        << row->lblFound->text().toStdString();
    EXPECT_FALSE(row->btnUseThese->isVisible());

    row->edtEmailAddress->setText(" ann@gmail.com ");
    row->btnFindSettings->click();
    // The search runs in the background: the dialog says it is looking.
    EXPECT_TRUE(row->lblFound->text().startsWith("Looking for the settings of gmail.com"));
    ASSERT_TRUE(WaitUntil([&] { return row->btnUseThese->isVisible(); }, 5000));
    EXPECT_EQ(row->lblFound->text().toStdString(),
              "Found in the list of known providers: POP3 pop.gmail.com:995 TLS, user ann@gmail.com");
    SaveShot(&form, "mailbox-find-settings");
    // Offered, not filled.
    EXPECT_EQ(Text(form.edtPOP3Server), "typed.example.org");
    EXPECT_EQ(Text(form.edtPOP3port), "110");
    EXPECT_EQ(form.cbxSecurity->currentIndex(), 0);
    EXPECT_EQ(Text(form.edtUserID), "typed");

    row->btnUseThese->click();
    EXPECT_EQ(Text(form.edtPOP3Server), "pop.gmail.com");
    EXPECT_EQ(Text(form.edtPOP3port), "995");
    EXPECT_EQ(form.cbxSecurity->currentIndex(), 2);
    EXPECT_EQ(Text(form.edtUserID), "ann@gmail.com");
    EXPECT_FALSE(row->btnUseThese->isVisible());
    form.hide();
}

TEST_F(FindSettingsTest, SetupFillsTheSmtpSettingsOnUseThese)
{
    PutIni("[Main Options]\nSMTP Server=typed.example.org\nSMTP Port=25\n");
    TSetupDialog setup(IniPath());
    setup.FormActivate();
    setup.Window()->show();
    TFindSettingsRow* row = RowOf(setup.Window());
    ASSERT_NE(row, nullptr);
    row->SetEnvironment(environment_);
    row->edtEmailAddress->setText("ann@gmx.de");
    row->btnFindSettings->click();
    ASSERT_TRUE(WaitUntil([&] { return row->btnUseThese->isVisible(); }, 5000));
    EXPECT_TRUE(row->lblFound->text().contains("SMTP mail.gmx.net:587 STARTTLS"));
    // The offer alone leaves the settings as read from the file; they change only with the click
    // below.
    EXPECT_EQ(setup.Settings.SMTPServer, "typed.example.org");
    row->btnUseThese->click();
    EXPECT_EQ(Text(setup.ui.edtSMTPServer), "mail.gmx.net");
    EXPECT_EQ(Text(setup.ui.edtSMTPPort), "587");
    EXPECT_EQ(setup.ui.cbxSMTPSecurity->currentIndex(), 1);
    EXPECT_EQ(Text(setup.ui.edtSMTPUser), "ann@gmx.de");
    // The widgets carry the values into the settings.
    EXPECT_EQ(setup.Settings.SMTPServer, "mail.gmx.net");
    EXPECT_EQ(setup.Settings.SMTPUser, "ann@gmx.de");
    setup.Window()->hide();
}

TEST_F(FindSettingsTest, EnterInTheAddressSearchesAndLeavesTheDialogOpen)
{
    TMBoxForm form;
    form.show();
    TFindSettingsRow* row = RowOf(&form);
    ASSERT_NE(row, nullptr);
    row->SetEnvironment(environment_);
    // With the required fields filled, OK is enabled, so an Enter that reached it could accept the
    // dialog. Were it disabled, the checks below would prove little.
    form.edtPOP3Server->setText("pop.example.org");
    form.edtUserID->setText("ann");
    form.edtPassword->setText("secret");
    form.memToAddr->setPlainText("ann@example.net");
    ASSERT_TRUE(form.btnOk->isEnabled());
    row->edtEmailAddress->setText("ann@gmail.com");
    row->edtEmailAddress->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Delivered before the call returns, so the dialog's state can be checked at once.
    QApplication::sendEvent(row->edtEmailAddress, &enter);
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.result(), QDialog::Accepted);
    ASSERT_TRUE(WaitUntil([&] { return row->btnUseThese->isVisible(); }, 5000));
    form.hide();
}

TEST_F(FindSettingsTest, ClosingTheDialogEndsTheSearch)
{
    TMBoxForm form;
    form.show();
    TFindSettingsRow* row = RowOf(&form);
    ASSERT_NE(row, nullptr);
    // Longer than the fixture's 200 ms, to keep the search running when the dialog is rejected
    // right after the click.
    environment_.DnsTime = std::chrono::milliseconds(400);
    row->SetEnvironment(environment_);
    form.edtPOP3Server->setText("typed.example.org");
    row->edtEmailAddress->setText("ann@gmail.com");
    row->btnFindSettings->click();
    form.reject();
    // Passes only by running the full 900 ms, well past the 400 ms above, so a late result would
    // be seen. The label must be empty throughout, which also means that closing removed the
    // "Looking for" text.
    EXPECT_FALSE(WaitUntil([&] { return !row->lblFound->text().isEmpty(); }, 900));
    EXPECT_TRUE(row->btnFindSettings->isEnabled());
    EXPECT_FALSE(row->btnUseThese->isVisible());
    EXPECT_EQ(Text(form.edtPOP3Server), "typed.example.org");
    EXPECT_TRUE(Text(row->edtEmailAddress).empty());
}

}  // namespace
}  // namespace fervane::dialogs
