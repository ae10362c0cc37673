/*
 * Answers questions about a server's EHLO lines by plain scans that keep no state. Extension
 * keywords are compared here, while the AUTH and STARTTLS checks leave the word matching to
 * net::OffersMechanism.
 */
#include "smtp/SmtpCapabilities.h"

#include "net/SaslAuth.h"

#include <algorithm>
#include <cctype>

namespace fervane::smtp {

bool OffersExtension(const std::vector<std::string>& capabilities, std::string_view keyword)
{
    for (std::size_t i = 1; i < capabilities.size(); ++i) {
        const std::string_view line = capabilities[i];
        const std::string_view word = line.substr(0, line.find(' '));
        if (word.size() == keyword.size()
            && std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
               }))
            return true;
    }
    return false;
}

bool OffersLogin(const std::vector<std::string>& capabilities, std::string_view mechanism)
{
    return std::any_of(capabilities.begin(), capabilities.end(), [&](const std::string& c) {
        // The size test comes first so that c[4] exists; for a bare "AUTH=" substr(5) is an empty
        // view, not an error.
        return c.size() > 4 && net::OffersMechanism(std::string_view(c).substr(0, 4), "AUTH")
            && (c[4] == ' ' || c[4] == '=') && net::OffersMechanism(std::string_view(c).substr(5), mechanism);
    });
}

bool OffersStartTls(const std::vector<std::string>& capabilities)
{
    return std::any_of(capabilities.begin(), capabilities.end(),
                       [](const std::string& c) { return net::OffersMechanism(c, "STARTTLS"); });
}

}  // namespace fervane::smtp
