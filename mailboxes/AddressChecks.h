#pragma once

#include "settings/SettingRow.h"

#include <optional>
#include <string>
#include <string_view>

// Checks of the addresses and names the settings give to the SMTP envelope,
// the same for the dialogs, for a file read without them and for the
// forwarding that puts them into commands.
namespace fervane::mailboxes {

// What keeps a text from being a mailbox of a MAIL FROM or RCPT TO path
// (RFC 5321 4.1.2: Local-part "@" Domain, the local part a dot-string or a
// quoted string, the domain dot-separated labels or an address literal in
// brackets; UTF-8 in atoms and labels as RFC 6531 allows).
enum class TAddressProblem {
    None,
    Empty,
    TooLong,           // more than 254 octets
    Blank,             // a blank outside a quoted local part
    NoAt,              // no "@", or nothing before or after it
    LocalPartTooLong,  // more than 64 octets before the "@"
    BadLocalPart,
    BadDomain,
};

// The problem of `address` taken as it is (no blanks trimmed).
TAddressProblem MailboxProblem(std::string_view address);
inline bool IsMailbox(std::string_view address) { return MailboxProblem(address) == TAddressProblem::None; }
// The reason in words, for the part of a message that says why.
settings::TProblemText AddressProblemReason(TAddressProblem problem);

// A destination entry: the address, optionally "|" and a display name; the
// address before the first "|" must be a mailbox.
TAddressProblem DestinationProblem(std::string_view entry);
// The address part of a destination entry, as it goes into RCPT TO.
std::string_view DestinationAddress(std::string_view entry);

// The checks of the settings: nothing when the value passes. The postmaster
// address counts only while warnings go out; the envelope sender may be
// empty (each message's own From: serves then).
std::optional<settings::TProblemText> PostmasterProblem(bool warn, const std::string& text);
std::optional<settings::TProblemText> EnvelopeSenderProblem(const std::string& text);
// One line of the mailbox dialog's destination list.
std::optional<settings::TProblemText> DestinationLineProblem(const std::string& line);

// The HELO name: empty (the host's own), or a name EHLO may carry.
bool HeloNameFits(const std::string& text);

}  // namespace fervane::mailboxes
