#pragma once

#include <string>

namespace fervane::pop3 {

// What the attachment events tell the host about one part of a received
// message; the host answers through Location. Texts are cut to the lengths
// below when they are taken from a message.
struct TMIMEAttachment {
    static constexpr size_t FileNameMax = 255;
    static constexpr size_t ContentTypeMax = 80;
    static constexpr size_t DispositionMax = 30;
    static constexpr size_t DescriptionMax = 255;
    static constexpr size_t ContentIDMax = 40;

    std::string FileName;
    std::string ContentType = "text/plain";
    std::string Disposition;
    std::string Description;
    long long Size = 0;
    std::string ContentID;
    std::string Location;  // full path chosen by the host; empty: not stored

    void Reset() { *this = TMIMEAttachment(); }
};
using TMIMEAttachmentPtr = TMIMEAttachment*;

}  // namespace fervane::pop3
