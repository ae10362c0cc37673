/*
 * Turns a security setting's text into a TLS mode, and a mode back into its text and usual port,
 * with the smtp flag choosing between SMTP and POP3 words and numbers.
 */
#include "mailboxes/SecuritySetting.h"

#include <cctype>

namespace fervane::mailboxes {

net::TTlsMode ParseSecurity(std::string_view text)
{
    std::string word;
    // Blanks and tabs are dropped wherever they stand, so "start tls" is read as STARTTLS.
    for (const char c : text)
        if (c != ' ' && c != '\t')
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word.empty() || word == "NONE")
        return net::TTlsMode::None;
    if (word == "TLS" || word == "SSL" || word == "POP3S" || word == "SMTPS")
        return net::TTlsMode::Implicit;
    // A mistyped "TSL" ends here and so asks for encryption.
    return net::TTlsMode::StartTls;
}

std::string SecurityText(net::TTlsMode mode, bool smtp)
{
    switch (mode) {
    case net::TTlsMode::None: return "None";
    case net::TTlsMode::StartTls: return smtp ? "STARTTLS" : "STLS";
    case net::TTlsMode::Implicit: return "TLS";
    }
    return "None";
}

std::int32_t DefaultPort(net::TTlsMode mode, bool smtp)
{
    switch (mode) {
    case net::TTlsMode::None: return smtp ? 25 : 110;
    case net::TTlsMode::StartTls: return smtp ? 587 : 110;
    case net::TTlsMode::Implicit: return smtp ? 465 : 995;
    }
    return smtp ? 25 : 110;
}

}  // namespace fervane::mailboxes
