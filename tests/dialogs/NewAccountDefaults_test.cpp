// New accounts start secure: a first set-up offers STARTTLS on 587, a new
// mailbox TLS on 995. What a file says stays as it was: a missing security
// key still reads as none, and the port follows the security as before.
#include "DialogFixture.h"
#include "dialogs/MBoxForm.h"
#include "dialogs/SetupDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstdio>

namespace fervane::dialogs {
namespace {

using testing::DialogTest;
using testing::WhenShown;

class NewAccountDefaultsTest : public DialogTest {};

TEST_F(NewAccountDefaultsTest, AFirstSetupOffersStartTlsAndAFileKeepsWhatItSays)
{
    struct Case {
        const char* name;
        const char* ini;  // nullptr: no file yet
        const char* security;
        const char* port;
    };
    const Case cases[] = {
        {"no file", nullptr, "STARTTLS", "587"},
        {"no SMTP server yet", "[Main Options]\nDelivery interval=10\n", "STARTTLS", "587"},
        {"a server without a security key", "[Main Options]\nSMTP Server=smtp.example.org\n", "None", "25"},
        {"a server with its security", "[Main Options]\nSMTP Server=smtp.example.org\nSMTP Security=TLS\n", "TLS",
         "465"},
        {"no server but a port of its own", "[Main Options]\nSMTP Port=2525\n", "None", "2525"},
        {"no server but a security of its own", "[Main Options]\nSMTP Security=TLS\n", "TLS", "465"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(IniPath().c_str());
        if (c.ini)
            PutIni(c.ini);
        const std::string before = Exists(IniPath()) ? Ini() : std::string("(none)");
        TSetupDialog setup(IniPath());
        setup.FormActivate();  // as each showing does
        EXPECT_EQ(setup.ui.cbxSMTPSecurity->currentText().toStdString(), c.security);
        EXPECT_EQ(setup.ui.edtSMTPPort->text().toStdString(), c.port);
        EXPECT_EQ((Exists(IniPath()) ? Ini() : std::string("(none)")), before);  // shown, not written
    }
}

TEST_F(NewAccountDefaultsTest, TheFirstSetupsDefaultsAreSavedOnOkAndForgottenOnCancel)
{
    PutIni("[Main Options]\nDelivery interval=10\n");
    const std::string before = Ini();
    {
        TSetupDialog setup(IniPath());
        WhenShown(setup.Window(), [&] {
            EXPECT_EQ(setup.ui.cbxSMTPSecurity->currentText(), "STARTTLS");
            setup.ui.edtSMTPServer->setText("smtp.example.org");
            setup.ui.btnCancel->click();
        });
        EXPECT_FALSE(setup.Execute());
        EXPECT_EQ(setup.Settings.SMTPSecurity, settings::TTlsMode::None);  // what the file says
        EXPECT_EQ(setup.Settings.SMTPPort, "25");
    }
    EXPECT_EQ(Ini(), before);

    TSetupDialog setup(IniPath());
    WhenShown(setup.Window(), [&] {
        setup.ui.edtSMTPServer->setText("smtp.example.org");
        setup.ui.btnOk->click();
    });
    EXPECT_TRUE(setup.Execute());
    EXPECT_NE(Ini().find("SMTP Security=STARTTLS"), std::string::npos) << Ini();
    EXPECT_NE(Ini().find("SMTP Port=587"), std::string::npos) << Ini();
}

// Add starts from the secure defaults even right after an older mailbox,
// whose missing security key shows as none, was modified.
TEST_F(NewAccountDefaultsTest, AddStartsWithTlsAndAnOldMailboxShowsWhatItSays)
{
    PutIni("[Main Options]\nSMTP Server=smtp.example.org\n"
           "[joe - pop.a]\nPOP3 Server=pop.a\nUser ID=joe\nUser Password=pw\nTo Address 0=a@x\n");
    TSetupDialog setup(IniPath());
    TMBoxForm& form = setup.MBoxForm();
    setup.ui.lbxBoxes->setCurrentRow(0);
    WhenShown(&form, [&] {
        EXPECT_EQ(form.cbxSecurity->currentText(), "None");
        EXPECT_EQ(form.edtPOP3port->text(), "110");
        form.btnCancel->click();
    });
    setup.btnModifyClick();
    WhenShown(&form, [&] {
        EXPECT_EQ(form.cbxSecurity->currentText(), "TLS");
        EXPECT_EQ(form.edtPOP3port->text(), "995");
        form.btnCancel->click();
    });
    setup.btnAddClick();
}

}  // namespace
}  // namespace fervane::dialogs
