#pragma once

#include "smtp/SendMailTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace fervane::smtp {

struct MessageFields;
class BlockFile;

// Where composed content goes: the component's DATA writer and its notices.
// Content is handed over as it is meant (line ends, leading periods); the
// sink puts it into transmission form.
class ContentSink {
public:
    virtual bool aborted() const = 0;
    virtual void sendContent(std::string_view content) = 0;
    virtual void notice(SendMailInfo info, const std::string& addinfo) = 0;
    // Ends the send with an error (the message must not be completed).
    virtual void failContent(SendMailError error, const std::string& text) = 0;
    // Asks the feeder for the next piece of body data; false when none is set.
    virtual bool feedData(std::string& data) = 0;

protected:
    ~ContentSink() = default;
};

// The boundary of every composed multipart message.
inline constexpr std::string_view kBoundary = "==============ghyurgtfy573======___";

// Writes a message composed from the fields: header block, fed data, the text
// and each attachment as a base64 part. Stops at its next step once the sink
// is aborted.
void ComposeMessage(const MessageFields& fields, ContentSink& sink);

// Writes an open stored message file as it is, with the extra header lines
// added at the end of its header block. `fileName` is the name shown in the
// progress notice.
void SendStoredMessage(BlockFile& file, const std::string& fileName,
                       const std::vector<std::string>& headers, ContentSink& sink);

}  // namespace fervane::smtp
