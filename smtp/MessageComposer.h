#pragma once

#include "smtp/SendMailTypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fervane::smtp {

struct TMessageFields;
class TBlockFile;

// Where composed content goes: the component's DATA writer and its notices.
// Content is handed over as it is meant (line ends, leading periods); the
// sink puts it into transmission form.
class TContentSink {
public:
    virtual bool Aborted() const = 0;
    virtual void SendContent(std::string_view content) = 0;
    virtual void Notice(SendMailInfo info, const std::string& addinfo) = 0;
    // Ends the send with an error (the message must not be completed).
    virtual void FailContent(SendMailError error, const std::string& text) = 0;
    // Asks the feeder for the next piece of body data; false when none is set.
    virtual bool FeedData(std::string& data) = 0;

protected:
    ~TContentSink() = default;
};

// The boundary of every composed multipart message.
inline constexpr std::string_view kBoundary = "==============ghyurgtfy573======___";

// A message's content, produced one step at a time so that the sender can
// stop between steps while the socket drains. One step hands the sink at most
// one block of a file (or one piece of fed data); content that is in memory
// anyway (the header block, the text) may come in a few steps of its own.
class TContentSource {
public:
    virtual ~TContentSource() = default;
    // Produces the next step; false once the content is complete (or has
    // failed through the sink). Not called again after it returned false.
    virtual bool Step(TContentSink& sink) = 0;
};

// A message composed from the fields: header block, fed data, the text and
// each attachment as a part of its own. The fields are copied.
std::unique_ptr<TContentSource> ComposedMessage(const TMessageFields& fields);

// An open stored message file as it is, with the extra header lines added at
// the end of its header block. `fileName` is the name shown in the progress
// notice. The file is read from its beginning and stays open (its owner
// closes it), so one open serves a second pass too.
std::unique_ptr<TContentSource> StoredMessage(TBlockFile& file, std::string fileName,
                                              std::vector<std::string> headers);

// Runs a source to its end, stopping at the next step once the sink is aborted.
void WriteContent(TContentSource& source, TContentSink& sink);

// Writes a composed message (see ComposedMessage) in one go.
void ComposeMessage(const TMessageFields& fields, TContentSink& sink);

// Writes a stored message (see StoredMessage) in one go.
void SendStoredMessage(TBlockFile& file, const std::string& fileName,
                       const std::vector<std::string>& headers, TContentSink& sink);

}  // namespace fervane::smtp
