#pragma once

#include "smtp/SendMailTypes.h"
#include "support/host/Convert.h"

#include <string>

// Checks of the addresses and names the settings give to the SMTP envelope,
// the same for the dialogs and for a file read without them.
namespace fervane::mailboxes {

// One address without blanks that fits a command (empty: not set).
inline bool AddressFits(const std::string& text)
{
    const std::string address = host::Trim(text);
    return address.size() <= smtp::kAddressLimit
        && address.find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos;
}

// A destination entry: the address before a "|" fits a command.
inline bool DestinationFits(const std::string& entry)
{
    return host::Trim(entry.substr(0, entry.find('|'))).size() <= smtp::kAddressLimit;
}

// The HELO name: empty (the host's own), or a name EHLO may carry.
inline bool HeloNameFits(const std::string& text)
{
    const std::string name = host::Trim(text);
    return name.empty() || smtp::GreetingNameFits(name);
}

}  // namespace fervane::mailboxes
