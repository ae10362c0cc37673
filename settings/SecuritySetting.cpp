#include "settings/SecuritySetting.h"

#include "support/host/Convert.h"

namespace fervane::mailboxes {

net::TTlsMode ParseSecurity(std::string_view text)
{
    std::string word;
    for (const char c : text)
        if (c != ' ' && c != '\t')
            word += c;
    word = host::LowerAscii(word);
    if (word.empty() || word == "none")
        return net::TTlsMode::None;
    if (word == "tls" || word == "ssl" || word == "pop3s" || word == "smtps")
        return net::TTlsMode::Implicit;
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
