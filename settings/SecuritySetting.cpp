/*
 * Converts the security setting between its stored text and TTlsMode, and picks the usual port for
 * a mode.
 */
#include "settings/SecuritySetting.h"

#include "support/host/Convert.h"

namespace fervane::settings {

TTlsMode ParseSecurity(std::string_view text)
{
    std::string word;
    // Blanks inside the word go too: "POP 3S" becomes "pop3s", hence Implicit.
    for (const char c : text)
        if (c != ' ' && c != '\t')
            word += c;
    word = host::LowerAscii(word);
    if (word.empty() || word == "none")
        return TTlsMode::None;
    if (word == "tls" || word == "ssl" || word == "pop3s" || word == "smtps" || word == "imaps")
        return TTlsMode::Implicit;
    return TTlsMode::StartTls;
}

std::string SecurityText(TTlsMode mode, bool smtp)
{
    switch (mode) {
    case TTlsMode::None: return "None";
    // ParseSecurity tests for neither spelling; both read back as StartTls through its last
    // return.
    case TTlsMode::StartTls: return smtp ? "STARTTLS" : "STLS";
    case TTlsMode::Implicit: return "TLS";
    }
    // Reached only for values outside the enumerators.
    return "None";
}

std::int32_t DefaultPort(TTlsMode mode, bool smtp)
{
    switch (mode) {
    case TTlsMode::None: return smtp ? 25 : 110;
    case TTlsMode::StartTls: return smtp ? 587 : 110;
    case TTlsMode::Implicit: return smtp ? 465 : 995;
    }
    return smtp ? 25 : 110;
}

}  // namespace fervane::settings
