#include "smtp/DataWriter.h"

namespace fervane::smtp {

void TDataWriter::Write(std::string_view content)
{
    std::string& out = *out_;
    out.reserve(out.size() + content.size() + content.size() / 32 + 4);
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (pendingCR_) {
            pendingCR_ = false;
            out += "\r\n";
            atLineStart_ = true;
            if (c == '\n')
                continue;
        }
        if (c == '\r') {
            pendingCR_ = true;
            continue;
        }
        if (c == '\n') {
            out += "\r\n";
            atLineStart_ = true;
            continue;
        }
        if (atLineStart_) {
            atLineStart_ = false;
            if (c == '.' && stuffing_)
                out += '.';
        }
        // Copy the run of ordinary bytes up to the next line end at once.
        std::size_t end = i;
        while (end < content.size() && content[end] != '\r' && content[end] != '\n')
            ++end;
        out.append(content.substr(i, end - i));
        i = end - 1;
    }
}

void TDataWriter::Finish()
{
    if (pendingCR_ || !atLineStart_)
        *out_ += "\r\n";
    if (stuffing_)
        *out_ += ".\r\n";
    Reset();
}

void TDataWriter::Reset()
{
    atLineStart_ = true;
    pendingCR_ = false;
}

}  // namespace fervane::smtp
