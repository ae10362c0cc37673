/*
 * Feeds whole provider configuration documents to ParseAutoconfig and compares the server it picks
 * with the one expected. Server builds one server element, Doc wraps such elements in a complete
 * document, and the table in DocumentsTable joins them into good and broken input. A row that
 * expects nullopt means that the document yields no server of the kind asked for, whether none is
 * listed or the input is refused. FoundServerPrint.h gives the test framework a readable form of a
 * found server when a comparison fails.
 */
#include "mailboxes/AutoconfigXml.h"

#include "FoundServerPrint.h"

#include <gtest/gtest.h>

#include <string>

namespace fervane::mailboxes {
namespace {

using settings::TTlsMode;

// The XML declaration at the front is exactly 21 characters long, and the entity rows below cut it
// off by that number. A change to the declaration must change their substr(21) too.
std::string Doc(const std::string& servers)
{
    return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"example.org\">"
           "<domain>example.org</domain>"
           + servers + "</emailProvider></clientConfig>";
}

// Values go into the markup unescaped, so a row can pass a character reference such as &#10; or an
// entity such as &b; and have the parser resolve it.
std::string Server(const char* element, const char* type, const char* host, const char* port, const char* socket,
                   const char* user = "%EMAILADDRESS%")
{
    return std::string("<") + element + " type=\"" + type + "\"><hostname>" + host + "</hostname><port>" + port
           + "</port><socketType>" + socket + "</socketType><username>" + user
           + "</username><authentication>password-cleartext</authentication></" + element + ">";
}

const std::string kPop = Server("incomingServer", "pop3", "pop.example.org", "995", "SSL");
const std::string kSmtp = Server("outgoingServer", "smtp", "smtp.example.org", "587", "STARTTLS", "%EMAILLOCALPART%");

TEST(AutoconfigXml, DocumentsTable)
{
    const std::string address = "alice@example.org";
    struct Row {
        const char* what;
        std::string document;
        TServerKind kind;
        std::optional<TFoundServer> expected;
    };
    const TFoundServer pop{"pop.example.org", 995, TTlsMode::Implicit, "alice@example.org"};
    const TFoundServer smtp{"smtp.example.org", 587, TTlsMode::StartTls, "alice"};
    const Row rows[] = {
        {"pop3", Doc(Server("incomingServer", "imap", "imap.example.org", "993", "SSL") + kPop + kSmtp),
         TServerKind::Pop3, pop},
        {"smtp, local part", Doc(kPop + kSmtp), TServerKind::Smtp, smtp},
        {"secure before plain",
         Doc(Server("incomingServer", "pop3", "plain.example.org", "110", "plain") + kPop), TServerKind::Pop3, pop},
        {"plain when nothing else",
         Doc(Server("incomingServer", "pop3", "pop.example.org", "110", "plain", "%EMAILLOCALPART%")),
         TServerKind::Pop3, TFoundServer{"pop.example.org", 110, TTlsMode::None, "alice"}},
        {"domain placeholder, blanks trimmed",
         Doc(Server("incomingServer", "pop3", " pop.%EMAILDOMAIN% ", " 995 ", "SSL")), TServerKind::Pop3, pop},
        {"no pop3 server", Doc(kSmtp), TServerKind::Pop3, std::nullopt},
        {"smtp asked, only incoming", Doc(kPop), TServerKind::Smtp, std::nullopt},
        {"missing port", Doc("<incomingServer type=\"pop3\"><hostname>p.example.org</hostname>"
                             "<socketType>SSL</socketType></incomingServer>"),
         TServerKind::Pop3, std::nullopt},
        {"port out of range", Doc(Server("incomingServer", "pop3", "p.example.org", "99999", "SSL")),
         TServerKind::Pop3, std::nullopt},
        {"unknown socket type", Doc(Server("incomingServer", "pop3", "p.example.org", "995", "TLS1.3")),
         TServerKind::Pop3, std::nullopt},
        {"host with a blank", Doc(Server("incomingServer", "pop3", "p example.org", "995", "SSL")), TServerKind::Pop3,
         std::nullopt},
        {"user with a line break", Doc(Server("incomingServer", "pop3", "p.example.org", "995", "SSL", "a&#10;b")),
         TServerKind::Pop3, std::nullopt},
        {"wrong root", "<html><body>" + kPop + "</body></html>", TServerKind::Pop3, std::nullopt},
        {"server at the wrong depth", "<clientConfig>" + kPop + "</clientConfig>", TServerKind::Pop3, std::nullopt},
        {"not well-formed", Doc(kPop).substr(0, 200), TServerKind::Pop3, std::nullopt},
        {"empty", "", TServerKind::Pop3, std::nullopt},
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE clientConfig [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
             + Doc(Server("incomingServer", "pop3", "p.example.org", "995", "SSL", "&b;")).substr(21),
         TServerKind::Pop3, std::nullopt},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
             + Doc(Server("incomingServer", "pop3", "p.example.org", "995", "SSL", "&x;")).substr(21),
         TServerKind::Pop3, std::nullopt},
        {"over the size", Doc(kPop + "<!--" + std::string(kMaxAutoconfigBytes, 'x') + "-->"), TServerKind::Pop3,
         std::nullopt},
    };
    for (const Row& row : rows) {
        const auto found = ParseAutoconfig(row.document, address, row.kind);
        EXPECT_EQ(found, row.expected) << row.what;
    }
}

}  // namespace
}  // namespace fervane::mailboxes
