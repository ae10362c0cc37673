#pragma once

#include <string>
#include <string_view>

namespace fervane::smtp {

// Turns message content into its SMTP transmission form, appending to an output
// buffer: every line end becomes CR LF (a lone CR or LF included, so no end of
// data can be smuggled in), a line that begins with "." gets a second one, and
// Finish() ends the data with exactly one CR LF "." CR LF, adding the line end
// a last line without one lacks. Content may arrive in pieces of any size.
// Unstuffed (for BDAT, whose chunks are counted, not ended by a line), the
// output is the same bytes without the second periods, and Finish() adds only
// the missing line end: what the server keeps of a DATA transfer.
class TDataWriter {
public:
    explicit TDataWriter(std::string& out) : out_(&out) {}

    void Write(std::string_view content);
    void Finish();
    void Reset();
    void SetStuffing(bool stuffing) { stuffing_ = stuffing; }

    // True when the content written so far ends with a complete line.
    bool AtLineStart() const { return atLineStart_ && !pendingCR_; }

private:
    std::string* out_;
    bool atLineStart_ = true;
    bool pendingCR_ = false;  // a CR whose LF may come with the next piece
    bool stuffing_ = true;
};

}  // namespace fervane::smtp
