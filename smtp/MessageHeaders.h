#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The header fields a composed message gets from the machine: its date and a
// message identifier.
namespace fervane::smtp {

// An RFC 5322 date-time in local time with its offset from UTC, in English
// whatever the locale: "Fri, 25 Dec 2026 05:31:45 +0100".
std::string DateTimeText(std::time_t moment);

// The machine's fully qualified name (the host name when it has a dot, else
// its canonical name), without a final dot; empty when it has no domain.
// Looked up once per process (the lookup may wait for DNS); the message
// identifiers and the SMTP greeting both take it.
std::string QualifiedHostName();

// The host part of message identifiers: the machine's fully qualified name;
// else, when the host name has no domain, `fallbackDomain` (the sender's
// domain, say) when it is a sane name; else the host name itself; else
// "localhost.localdomain". Looked up once per process.
std::string MessageIdHost(std::string_view fallbackDomain);

// A new message identifier "<unique@host>": unique from the time, the process
// id, a counter of this process and random bits.
std::string NewMessageId(std::string_view host);

}  // namespace fervane::smtp
