/*
 * Builds the cleaned copy in one pass over the bytes, looking one byte ahead for the two-byte
 * cases.
 */
#include "support/host/LogText.h"

namespace fervane::host {

std::string LogSafe(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, or UTF-8 bytes could compare as negative and count as controls.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n' || c == '\t') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            safe += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            // The byte pair C2 9B becomes one "?", while C2 A0 is kept whole.
            safe += '?';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i;  // a C1 control in UTF-8
            safe += '?';
        } else {
            safe += static_cast<char>(c);
        }
    }
    return safe;
}

}  // namespace fervane::host
