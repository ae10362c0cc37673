#include "store/SafeFileName.h"

#include <cstdint>

namespace fervane::store {

std::string SafeFileName(const std::string& name)
{
    if (name == "." || name == "..")
        return name == "." ? "%2E" : "%2E%2E";
    static const char digits[] = "0123456789ABCDEF";
    std::string safe;
    safe.reserve(name.size());
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '%' || c == '/' || c < 0x20 || c == 0x7F) {
            safe += '%';
            safe += digits[c >> 4];
            safe += digits[c & 0xF];
        } else {
            safe += ch;
        }
    }
    if (safe.size() <= kMaxSafeFileName)
        return safe;

    // Too long for one file name once an extension and a temporary suffix
    // are added: the front is kept and the whole name is represented by its
    // hash. "%~" never occurs in a name that was not cut ("%" is always
    // followed by two hexadecimal digits), so cut and uncut names stay apart.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    std::size_t keep = kMaxSafeFileName - 18;
    if (safe[keep - 1] == '%')
        keep -= 1;
    else if (safe[keep - 2] == '%')
        keep -= 2;
    safe.resize(keep);
    safe += "%~";
    for (int shift = 60; shift >= 0; shift -= 4)
        safe += digits[(hash >> shift) & 0xF];
    return safe;
}

}  // namespace fervane::store
