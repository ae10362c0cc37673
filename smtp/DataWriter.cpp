#include "smtp/DataWriter.h"

#include <cstring>

namespace fervane::smtp {

namespace {

// The first CR or LF in [from, end), or end.
const char* LineEnd(const char* from, const char* end)
{
    const auto size = static_cast<std::size_t>(end - from);
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', size));
    const char* limit = lf ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(limit - from)));
    return cr ? cr : limit;
}

}  // namespace

void TDataWriter::Write(std::string_view content)
{
    std::string& out = *out_;
    out.reserve(out.size() + content.size() + content.size() / 32 + 4);
    const char* p = content.data();
    const char* const end = p + content.size();
    while (p < end) {
        const char c = *p;
        if (pendingCR_) {
            pendingCR_ = false;
            out += "\r\n";
            atLineStart_ = true;
            if (c == '\n') {
                ++p;
                continue;
            }
        }
        if (c == '\r') {
            // CR LF within the piece goes at once; a CR at its end waits.
            if (p + 1 < end && p[1] == '\n') {
                out += "\r\n";
                atLineStart_ = true;
                p += 2;
            } else {
                pendingCR_ = true;
                ++p;
            }
            continue;
        }
        if (c == '\n') {
            out += "\r\n";
            atLineStart_ = true;
            ++p;
            continue;
        }
        if (atLineStart_) {
            atLineStart_ = false;
            if (c == '.' && stuffing_)
                out += '.';
        }
        // Copy the run of ordinary bytes up to the next line end at once.
        const char* stop = LineEnd(p, end);
        out.append(p, static_cast<std::size_t>(stop - p));
        p = stop;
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
