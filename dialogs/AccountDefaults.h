#pragma once

// What a new account starts with in the dialogs: a secure connection. The
// settings tables keep the plain defaults, so that a file without the
// security keys reads as it always did; only accounts entered anew start
// secure.

namespace fervane::settings {
struct TMailboxSettings;
struct TSettings;
}  // namespace fervane::settings

namespace fervane::dialogs {

// The fields of a new mailbox: the table's defaults, with TLS on port 995.
settings::TMailboxSettings NewMailboxDefaults();

// A first set-up (no SMTP server yet, security and port as a file without
// them has them) gets STARTTLS on port 587. True when `settings` changed;
// settings that name a server, a security or a port of their own stay.
bool ApplyFirstSetupDefaults(settings::TSettings& settings);

}  // namespace fervane::dialogs
