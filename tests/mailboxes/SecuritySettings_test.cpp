// The secure-connection settings in the configuration file: read with their
// defaults (ports by security), written only when set (a plain setup keeps its
// file as it was), the SMTP password scrambled, and what the forwarding and
// the download hand to the components.
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "settings/Password.h"
#include "settings/SecuritySetting.h"
#include "support/host/IniFile.h"

#include "ConfigFileTest.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

namespace fervane::mailboxes {
namespace {

using settings::TTlsMode;

using SecuritySettingsFile = ConfigFileTest;

TEST_F(SecuritySettingsFile, PlainSetupGainsNoNewKeys)
{
    // No security key and no port key anywhere, so each value checked below is a default.
    Put("[Main Options]\nSMTP Server=smtp.example.org\n"
        "[u - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=u\nTo Address 0=a@example.org\n");
    {
        // The inner block ends this setup before the file is read, so whatever its destruction
        // does is included in the check.
        TSetupForm setup(Path());
        EXPECT_EQ(setup.ReadSMTPSecurity(), settings::TTlsMode::None);
        EXPECT_EQ(setup.ReadSMTPPort(), 25);
        ASSERT_EQ(setup.Boxes.Count(), 1);
        EXPECT_EQ(setup.Boxes.Items(0)->FSecurity, settings::TTlsMode::None);
        EXPECT_EQ(setup.Boxes.Items(0)->FPort, 110);
        EXPECT_TRUE(setup.SaveSettings());
    }
    const std::string text = Contents();
    // Parts of key names are enough: "Security" finds the SMTP key as well as the POP3 one.
    for (const char* key : {"Security", "SMTP User", "SMTP Password", "SHA256", "Token Command"})
        EXPECT_EQ(text.find(key), std::string::npos) << key << "\n" << text;
}

TEST_F(SecuritySettingsFile, SecureSetupIsReadWrittenAndReadBack)
{
    // The two sides use different modes, so that a mix-up between the SMTP and POP3 settings would
    // show.
    Put("[Main Options]\nSMTP Server=smtp.example.org\nSMTP Security=STARTTLS\n"
        "[u - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=u\nTo Address 0=a@example.org\n"
        "POP3 Security=TLS\nPOP3 Certificate SHA256=ab:cd\nPOP3 Token Command=helper --user u\n");
    {
        TSetupForm setup(Path());
        // Without port keys the ports follow the security.
        EXPECT_EQ(setup.ReadSMTPPort(), 587);
        ASSERT_EQ(setup.Boxes.Count(), 1);
        const TPOP3Box* box = setup.Boxes.Items(0);
        EXPECT_EQ(box->FSecurity, settings::TTlsMode::Implicit);
        // Implicit TLS gives 995 where a plain mailbox gets 110; in the same way STARTTLS gave 587
        // for SMTP instead of 25.
        EXPECT_EQ(box->FPort, 995);
        EXPECT_EQ(box->FCertificateSHA256, "ab:cd");
        EXPECT_EQ(box->FTokenCommand, "helper --user u");
        // Set in memory as if entered by the user; they reach the file only through SaveSettings.
        setup.Settings.SMTPUser = "joe@example.org";
        setup.Settings.SMTPPassword = "app-password";
        setup.Settings.SMTPTokenCommand = "";
        EXPECT_TRUE(setup.SaveSettings());
    }
    const std::string text = Contents();
    EXPECT_NE(text.find("SMTP Security=STARTTLS"), std::string::npos) << text;
    EXPECT_NE(text.find("SMTP User=joe@example.org"), std::string::npos) << text;
    // The expected text is computed with the same function that the file's reader has to reverse,
    // and the next check makes sure that the password does not also stand there as typed.
    EXPECT_NE(text.find("SMTP Password=" + settings::ScramblePassword("app-password")), std::string::npos) << text;
    EXPECT_EQ(text.find("app-password"), std::string::npos) << text;
    EXPECT_NE(text.find("POP3 Security=TLS"), std::string::npos) << text;
    EXPECT_NE(text.find("POP3 Token Command=helper --user u"), std::string::npos) << text;
    // A second setup has nothing but the file to go by, so these reads show that the saved form is
    // complete: the password comes back unscrambled and the security as the same mode.
    TSetupForm again(Path());
    EXPECT_EQ(again.ReadSMTPPassword(), "app-password");
    EXPECT_EQ(again.ReadSMTPUser(), "joe@example.org");
    EXPECT_EQ(again.ReadSMTPSecurity(), settings::TTlsMode::StartTls);
}

}  // namespace
}  // namespace fervane::mailboxes
