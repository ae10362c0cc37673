#pragma once

#include "smtp/BlockFile.h"
#include "smtp/ContentEncoders.h"
#include "smtp/MessageComposer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fervane::smtp {

// One attachment of a composed message, a part of its own: a file that can go
// as it is becomes a message/rfc822 part in 7bit, any other its bytes in
// base64. Written one block per step.
class TAttachmentPart {
public:
    // Announces the attachment and writes the head of its part; false (with
    // a notice) when the file cannot be opened: the part is left out.
    bool Begin(const std::string& path, TContentSink& sink);
    // Writes the next block; false once the part is complete or has failed.
    bool Step(TContentSink& sink);

private:
    bool StepMessage(TContentSink& sink);
    bool StepBase64(TContentSink& sink);
    void ReadFailed(TContentSink& sink);

    std::string FPath;
    TBlockFile FFile;
    bool FAsMessage = false;
    std::unique_ptr<char[]> FBlock;
    std::uint64_t FTotal = 0;   // bytes read from the file
    std::uint64_t FEncoded = 0; // bytes in whole base64 lines sent
    TBase64LineEncoder FEncoder;
    std::string FLine;
};

}  // namespace fervane::smtp
