#pragma once

#include "mailboxes/FoundServer.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace fervane::mailboxes {

// The most a provider's autoconfig document may hold.
constexpr std::size_t kMaxAutoconfigBytes = 64 * 1024;

// The server of the given kind in a provider's autoconfig document (the
// first incomingServer type="pop3" or outgoingServer type="smtp" with a
// usable host name, port and socket type; a TLS or STARTTLS entry is taken
// before a plain one), the user name filled in for `address`. Nothing for a
// document that is not one (wrong root, malformed, a DTD, over the size).
std::optional<TFoundServer> ParseAutoconfig(std::string_view document, std::string_view address, TServerKind kind);

}  // namespace fervane::mailboxes
