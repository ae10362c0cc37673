/*
 * Reads a provider's mail settings from XML and picks one server for an address. ParseAutoconfig
 * first gathers the raw texts of each server element of the wanted kind, and only after the whole
 * document has proved well-formed does Usable fill in placeholders and check the values. An error
 * late in the document therefore discards entries already gathered. An encrypted entry wins over a
 * plain one, otherwise document order decides.
 */
#include "mailboxes/AutoconfigXml.h"

#include "net/NameLookup.h"
#include "support/host/Convert.h"

#include <QXmlStreamReader>

#include <vector>

// The document (a provider's clientConfig, version 1.1):
//   <clientConfig version="1.1"><emailProvider id="example.org">
//     <incomingServer type="pop3"><hostname>pop.example.org</hostname>
//       <port>995</port><socketType>SSL</socketType>
//       <username>%EMAILADDRESS%</username></incomingServer>
//     <outgoingServer type="smtp">...</outgoingServer>
//   </emailProvider></clientConfig>
// It comes from the network, so it is read strictly: a document type
// declaration (the door to entity expansion) ends the reading, as does
// anything not well-formed; values with control characters are refused.

namespace fervane::mailboxes {
namespace {

// Trimmed but unchecked texts; a child element that is absent leaves its string empty.
struct TEntry {
    std::string Host, Port, SocketType, User;
};

bool Clean(const std::string& text)
{
    // The cast keeps UTF-8 bytes from being negative where char is signed, which would refuse them
    // as control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string Replace(std::string text, std::string_view what, std::string_view with)
{
    // The search resumes behind the inserted text, so a replacement that contains the placeholder
    // cannot loop for ever.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string Fill(std::string text, std::string_view address)
{
    const std::size_t at = address.rfind('@');
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = at == std::string_view::npos ? std::string_view{} : address.substr(at + 1);
    text = Replace(std::move(text), "%EMAILADDRESS%", address);
    text = Replace(std::move(text), "%EMAILLOCALPART%", local);
    return Replace(std::move(text), "%EMAILDOMAIN%", domain);
}

std::optional<TFoundServer> Usable(const TEntry& entry, std::string_view address)
{
    TFoundServer out;
    out.Host = Fill(entry.Host, address);
    out.User = Fill(entry.User, address);
    std::int32_t port = 0;
    // The host name is checked after filling, so what the placeholders brought in is covered too.
    // The port's range is tested before narrowing, as 66531 would otherwise turn into 995.
    if (!net::PlausibleHostName(out.Host) || !Clean(out.User) || !host::TryStrToInt(entry.Port, port) || port < 1
        || port > 65535)
        return std::nullopt;
    out.Port = static_cast<std::uint16_t>(port);
    // The match is exact, and an unknown or absent type drops the entry instead of falling back to
    // an unencrypted connection.
    if (entry.SocketType == "SSL")
        out.Security = settings::TTlsMode::Implicit;
    else if (entry.SocketType == "STARTTLS")
        out.Security = settings::TTlsMode::StartTls;
    else if (entry.SocketType == "plain")
        out.Security = settings::TTlsMode::None;
    else
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<TFoundServer> ParseAutoconfig(std::string_view document, std::string_view address, TServerKind kind)
{
    if (document.size() > kMaxAutoconfigBytes)
        return std::nullopt;
    const QString serverElement = kind == TServerKind::Pop3 ? "incomingServer" : "outgoingServer";
    const QString serverType = kind == TServerKind::Pop3 ? "pop3" : "smtp";
    QXmlStreamReader xml(QByteArray(document.data(), static_cast<qsizetype>(document.size())));
    std::vector<TEntry> entries;
    std::optional<TEntry> current;
    QString field;  // the child of a server element being read
    std::string value;
    // Open elements: the root is 1, the provider 2, a server 3 and its fields 4.
    int depth = 0;
    bool rootSeen = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::Invalid:
            return std::nullopt;
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) {
                if (xml.name() != QLatin1String("clientConfig"))
                    return std::nullopt;
                rootSeen = true;
            } else if (depth == 3 && xml.name() == serverElement
                       && xml.attributes().value("type") == serverType) {
                // Servers of another kind leave current empty, which is what makes their fields
                // get skipped below.
                current = TEntry{};
            } else if (current && depth == 4) {
                field = xml.name().toString();
                value.clear();
            }
            break;
        case QXmlStreamReader::Characters:
            if (current && depth == 4)
                value += xml.text().toString().toStdString();
            break;
        case QXmlStreamReader::EndElement:
            if (current && depth == 4) {
                // If a field occurs twice in one server, the later one replaces the earlier.
                const std::string text = host::Trim(value);
                if (field == "hostname")
                    current->Host = text;
                else if (field == "port")
                    current->Port = text;
                else if (field == "socketType")
                    current->SocketType = text;
                else if (field == "username")
                    current->User = text;
                field.clear();
            } else if (current && depth == 3) {
                entries.push_back(*current);
                current.reset();
            }
            // Lowered after the tests above, so an end tag sees the same depth as its start tag.
            --depth;
            break;
        default:
            break;
        }
    }
    if (xml.hasError() || !rootSeen)
        return std::nullopt;
    std::optional<TFoundServer> plain;
    for (const TEntry& entry : entries)
        if (auto server = Usable(entry, address)) {
            // With a plain entry on 110 followed by an SSL one on 995, the second is returned; of
            // two plain ones, the first.
            if (server->Security != settings::TTlsMode::None)
                return server;
            if (!plain)
                plain = server;
        }
    return plain;
}

}  // namespace fervane::mailboxes
