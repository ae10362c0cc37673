#pragma once

#include "settings/MailboxSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The values of the "Deliver To" key and the usual IMAP ports.
namespace fervane::settings {

// "SMTP", "IMAP", "Maildir", "MDA" or "LMTP" (letter case and blanks around
// ignored); an empty value is SMTP (the key absent). Any other text is
// Unknown: never taken for any way.
TDeliverTo ParseDeliverTo(std::string_view text);
// The stored form: "SMTP", "IMAP", "Maildir", "MDA", "LMTP"; empty for Unknown.
std::string DeliverToText(TDeliverTo to);
// 993 with TLS from the first byte, 143 otherwise (plain or STARTTLS).
std::int32_t DefaultImapPort(TTlsMode mode);

}  // namespace fervane::settings
