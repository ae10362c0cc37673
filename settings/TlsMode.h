#pragma once

namespace fervane::settings {

// How a session secures its connection.
enum class TTlsMode {
    None = 0,      // plain text throughout
    StartTls = 1,  // plain greeting, then STLS / STARTTLS
    Implicit = 2,  // TLS from the first byte (POP3S, SMTPS)
};

}  // namespace fervane::settings
