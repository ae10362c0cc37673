#pragma once

#include "settings/TlsMode.h"

#include <cstdint>
#include <string>

namespace fervane::mailboxes {

// The two servers an account is set up with.
enum class TServerKind { Pop3, Smtp };

// A server's settings as a source of account settings gives them.
struct TFoundServer {
    std::string Host;
    std::uint16_t Port = 0;
    settings::TTlsMode Security = settings::TTlsMode::None;
    std::string User;

    bool operator==(const TFoundServer&) const = default;
};

// "pop.example.org:995 TLS, user alice@example.org"; the security word as
// the dialog of that server lists it.
std::string DescribeServer(TServerKind kind, const TFoundServer& server);

}  // namespace fervane::mailboxes
