#pragma once

#include "settings/MailboxSettings.h"
#include "settings/SettingRow.h"
#include "settings/Settings.h"

#include <span>

// The tables of the configuration file: "Main Options" and a mailbox
// section, each row in the order the keys are written.
namespace fervane::mailboxes {

std::span<const settings::TSettingRow<settings::TSettings>> MainOptionRows();
// The keys of the main options' checks in the order they are made (the
// pages of the dialog from top to bottom).
std::span<const char* const> MainOptionChecks();
// The same without the SMTP server's own check when nothing is sent by SMTP
// (every mailbox delivers into an IMAP folder and no postmaster is warned).
std::span<const char* const> MainOptionChecks(bool smtpUsed);
std::span<const settings::TSettingRow<settings::TMailboxSettings>> MailboxRows();
// The keys of a mailbox's checks in the order they are made: where its mail
// goes and, when that is an IMAP folder, the IMAP account. (The POP3 side
// and the destinations are checked by the dialog and TSetupForm.)
std::span<const char* const> MailboxChecks();

// The longest IMAP folder name taken, in bytes.
inline constexpr std::size_t kImapFolderLimit = 255;

}  // namespace fervane::mailboxes
