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
std::span<const settings::TSettingRow<settings::TMailboxSettings>> MailboxRows();

}  // namespace fervane::mailboxes
