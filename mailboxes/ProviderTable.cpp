/*
 * Looks up the POP3 or SMTP settings of a mail provider by the domain of an address, in a table
 * fixed at compile time. The lookup cuts the domain off the address, finds its row and copies the
 * half of the row that the requested kind names. It contacts no server, and an empty result means
 * that the settings must come from elsewhere.
 */
#include "mailboxes/ProviderTable.h"

#include "support/host/Convert.h"

#include <algorithm>
#include <array>

namespace fervane::mailboxes {
namespace {

using settings::TTlsMode;

// One row serves both kinds of server. The views point at string literals, which live as long as
// the program, so the table needs no allocation and can be constexpr.
struct TProvider {
    std::string_view Domain;
    std::string_view Pop3Host;  // empty: no POP3 access
    std::uint16_t Pop3Port;
    TTlsMode Pop3Security;
    std::string_view SmtpHost;
    std::uint16_t SmtpPort;
    TTlsMode SmtpSecurity;
};

// The settings these providers publish for mail programs in their help
// pages: public settings, the same for every customer. Only secure
// connections are listed.
constexpr std::array kProviders{
    TProvider{"gmail.com", "pop.gmail.com", 995, TTlsMode::Implicit, "smtp.gmail.com", 587, TTlsMode::StartTls},
    TProvider{"googlemail.com", "pop.gmail.com", 995, TTlsMode::Implicit, "smtp.gmail.com", 587, TTlsMode::StartTls},
    TProvider{"outlook.com", "outlook.office365.com", 995, TTlsMode::Implicit, "smtp-mail.outlook.com", 587,
              TTlsMode::StartTls},
    TProvider{"hotmail.com", "outlook.office365.com", 995, TTlsMode::Implicit, "smtp-mail.outlook.com", 587,
              TTlsMode::StartTls},
    TProvider{"yahoo.com", "pop.mail.yahoo.com", 995, TTlsMode::Implicit, "smtp.mail.yahoo.com", 465,
              TTlsMode::Implicit},
    TProvider{"aol.com", "pop.aol.com", 995, TTlsMode::Implicit, "smtp.aol.com", 465, TTlsMode::Implicit},
    TProvider{"gmx.net", "pop.gmx.net", 995, TTlsMode::Implicit, "mail.gmx.net", 587, TTlsMode::StartTls},
    TProvider{"gmx.de", "pop.gmx.net", 995, TTlsMode::Implicit, "mail.gmx.net", 587, TTlsMode::StartTls},
    TProvider{"web.de", "pop3.web.de", 995, TTlsMode::Implicit, "smtp.web.de", 587, TTlsMode::StartTls},
    TProvider{"yandex.ru", "pop.yandex.ru", 995, TTlsMode::Implicit, "smtp.yandex.ru", 465, TTlsMode::Implicit},
    TProvider{"zoho.com", "pop.zoho.com", 995, TTlsMode::Implicit, "smtp.zoho.com", 465, TTlsMode::Implicit},
    TProvider{"fastmail.com", "pop.fastmail.com", 995, TTlsMode::Implicit, "smtp.fastmail.com", 465,
              TTlsMode::Implicit},
    TProvider{"posteo.de", "posteo.de", 995, TTlsMode::Implicit, "posteo.de", 587, TTlsMode::StartTls},
    TProvider{"mailbox.org", "pop3.mailbox.org", 995, TTlsMode::Implicit, "smtp.mailbox.org", 465,
              TTlsMode::Implicit},
    TProvider{"t-online.de", "securepop.t-online.de", 995, TTlsMode::Implicit, "securesmtp.t-online.de", 465,
              TTlsMode::Implicit},
};

}  // namespace

std::optional<TFoundServer> FindProviderServer(std::string_view address, TServerKind kind)
{
    // The last "@" counts, since a quoted local part may itself contain one.
    const std::size_t at = address.rfind('@');
    // An address without "@", or with nothing before it, such as "@gmail.com", finds nothing.
    if (at == std::string_view::npos || at == 0)
        return std::nullopt;
    const std::string domain(address.substr(at + 1));
    // The whole domain must match: "mail.gmx.de" does not find the "gmx.de" row, and the empty
    // domain of "alice@" matches none.
    const auto provider = std::find_if(kProviders.begin(), kProviders.end(),
                                       [&](const TProvider& p) { return host::SameText(domain, p.Domain); });
    if (provider == kProviders.end())
        return std::nullopt;
    const bool pop3 = kind == TServerKind::Pop3;
    const std::string_view host = pop3 ? provider->Pop3Host : provider->SmtpHost;
    if (host.empty())
        return std::nullopt;
    return TFoundServer{std::string(host), pop3 ? provider->Pop3Port : provider->SmtpPort,
                        pop3 ? provider->Pop3Security : provider->SmtpSecurity, std::string(address)};
}

}  // namespace fervane::mailboxes
