#pragma once

#include <string>
#include <vector>

namespace fervane::smtp {

// The message a host prepares on the SMTP component before a send: sender,
// recipients, subject, text, attachments, extra headers or a stored file.
struct TMessageFields {
    std::string FROM_Name;
    std::string FROM_Address;
    // The address of the From: header when it is not FROM_Address, the
    // envelope sender (a notification goes with an empty one); empty:
    // FROM_Address is both.
    std::string FROM_Header_Address;
    std::string TO_Name;
    std::string TO_Address;
    std::string Subject;
    std::vector<std::string> MailText;
    std::vector<std::string> Listcc;
    std::vector<std::string> ListBcc;
    std::vector<std::string> ListTo;
    std::vector<std::string> Attachments;
    std::vector<std::string> Headers;
    std::string DirectMessage;
};

// One recipient entry: a bare address, or the address, "|" and a display name.
struct TRecipientEntry {
    std::string address;
    std::string name;  // at most 999 characters
};
TRecipientEntry SplitRecipient(const std::string& entry);

}  // namespace fervane::smtp
