/*
 * Fills in secure connection settings for new accounts, taking each port from the security mode
 * set just before it.
 */
#include "dialogs/AccountDefaults.h"

#include "mailboxes/SettingsTable.h"
#include "settings/SecuritySetting.h"
#include "support/host/Convert.h"

namespace fervane::dialogs {

settings::TMailboxSettings NewMailboxDefaults()
{
    settings::TMailboxSettings box = settings::DefaultsOf(mailboxes::MailboxRows());
    box.FSecurity = settings::TTlsMode::Implicit;
    box.FPort = settings::DefaultPort(box.FSecurity, false);
    return box;
}

bool ApplyFirstSetupDefaults(settings::TSettings& settings)
{
    // A default-built object serves as the yardstick: one difference, even a changed port with no
    // server named, leaves the settings untouched.
    const settings::TSettings plain;
    if (!host::Trim(settings.SMTPServer).empty() || settings.SMTPSecurity != plain.SMTPSecurity
        || host::Trim(settings.SMTPPort) != plain.SMTPPort)
        return false;
    settings.SMTPSecurity = settings::TTlsMode::StartTls;
    settings.SMTPPort = std::to_string(settings::DefaultPort(settings.SMTPSecurity, true));
    return true;
}

}  // namespace fervane::dialogs
