/*
 * Escapes a name into a single path component: "a/b" becomes "a%2Fb". As "%" is escaped too,
 * different names stay different.
 */
#include "mailboxes/SafeFileName.h"

namespace fervane::mailboxes {

std::string SafeFileName(const std::string& name)
{
    if (name == "." || name == "..")
        return name == "." ? "%2E" : "%2E%2E";
    static const char digits[] = "0123456789ABCDEF";
    std::string safe;
    safe.reserve(name.size());
    for (char ch : name) {
        // Unsigned, so bytes from 0x80 up, as in UTF-8, pass unchanged.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '%' || c == '/' || c < 0x20 || c == 0x7F) {
            safe += '%';
            safe += digits[c >> 4];
            safe += digits[c & 0xF];
        } else {
            safe += ch;
        }
    }
    return safe;
}

}  // namespace fervane::mailboxes
