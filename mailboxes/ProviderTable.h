#pragma once

#include "mailboxes/FoundServer.h"

#include <optional>
#include <string_view>

namespace fervane::mailboxes {

// The server of the given kind of a common provider, from a small built-in
// table by the address's domain (letter case ignored); the user is the whole
// address. Nothing for a domain the table does not list, or a kind the
// provider does not offer.
std::optional<TFoundServer> FindProviderServer(std::string_view address, TServerKind kind);

}  // namespace fervane::mailboxes
