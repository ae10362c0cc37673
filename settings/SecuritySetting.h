#pragma once

#include "settings/TlsMode.h"

#include <cstdint>
#include <string>
#include <string_view>

// The values of the "POP3 Security", "SMTP Security" and "IMAP Security" keys.
namespace fervane::settings {

// "", "None" -> None; "STLS", "STARTTLS" -> StartTls; "TLS", "SSL", "POP3S",
// "SMTPS", "IMAPS" -> Implicit (letter case ignored). Any other text asks for TLS too
// (StartTls): a mistyped value never sends a password in plain text.
TTlsMode ParseSecurity(std::string_view text);
// The stored form: "None", "STLS" (POP3) or "STARTTLS" (SMTP and IMAP), "TLS".
std::string SecurityText(TTlsMode mode, bool smtp);
// The usual port: POP3 110 / 110 / 995, SMTP 25 / 587 / 465.
std::int32_t DefaultPort(TTlsMode mode, bool smtp);

}  // namespace fervane::settings
