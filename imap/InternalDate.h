#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace fervane::imap {

// The INTERNALDATE text of APPEND ("25-Dec-2026 09:30:00 +0100", RFC 3501
// date-time) for a message whose Date: header value is `dateHeader`: that
// date with its own zone when it parses (RFC 5322, with the obsolete forms
// and zone names of RFC 5322 4.3); otherwise `fetched` (the time the message
// was stored) in the local zone.
std::string InternalDateOf(std::string_view dateHeader, std::time_t fetched);

}  // namespace fervane::imap
