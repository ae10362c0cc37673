/*
 * Looks for the POP3 or SMTP server of an e-mail address in one source after another and words the
 * result for display. Start sets the address, domain and kind that the later steps share and
 * begins the SRV lookup; DnsDone, NextAutoconfig with AutoconfigDone, and FromTable each either
 * end the search through Finish or hand on to the next source. Cancel stops both network
 * operations and raises FGeneration, which makes calls already posted to the event loop do
 * nothing.
 */
#include "mailboxes/AccountDiscovery.h"

#include "mailboxes/AddressChecks.h"
#include "mailboxes/AutoconfigXml.h"
#include "mailboxes/ProviderTable.h"
#include "net/NameLookup.h"
#include "net/SrvLookup.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <random>

namespace fervane::mailboxes {
namespace {

// Changes ASCII letters only, whatever the locale.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Replace(std::string text, std::string_view what, const std::string& with)
{
    // The search goes on behind the inserted text, so a replacement that contains `what` is not
    // replaced again and the loop ends.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The first record to use of one SRV answer, or nothing.
std::optional<net::TSrvRecord> Best(const net::TSrvAnswer& answer)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    // A copy, because DnsDone may still pass the same answer to Refused, which has to see its
    // records unfiltered. Records with port 0 name nothing to connect to and are dropped before
    // ordering.
    std::vector<net::TSrvRecord> records = answer.Records;
    std::erase_if(records, [](const net::TSrvRecord& r) { return r.Port == 0; });
    const auto ordered = net::OrderSrvRecords(std::move(records), [](std::uint32_t upper) {
        return std::uniform_int_distribution<std::uint32_t>(0, upper)(random);
    });
    if (ordered.empty())
        return std::nullopt;
    return ordered.front();
}

// A name whose every record has the target ".": the service is not offered.
bool Refused(const net::TSrvAnswer& answer)
{
    // all_of is true for an empty list, so the status has to be tested as well.
    return answer.Status == net::TSrvStatus::Found
           && std::all_of(answer.Records.begin(), answer.Records.end(),
                          [](const net::TSrvRecord& r) { return r.Target.empty(); });
}

const char* KindName(TServerKind kind) { return kind == TServerKind::Pop3 ? "POP3" : "SMTP"; }

}  // namespace

std::string DescribeServer(TServerKind kind, const TFoundServer& server)
{
    const char* security = "no security";
    switch (server.Security) {
    case settings::TTlsMode::None:
        security = "no security";
        break;
    case settings::TTlsMode::StartTls:
        security = kind == TServerKind::Pop3 ? "STLS" : "STARTTLS";
        break;
    case settings::TTlsMode::Implicit:
        security = "TLS";
        break;
    }
    std::string text = std::string(KindName(kind)) + " " + server.Host + ":" + std::to_string(server.Port) + " "
                       + security;
    if (!server.User.empty())
        text += ", user " + server.User;
    return text;
}

std::string DescribeDiscovery(TServerKind kind, const TDiscovery& found)
{
    // Each source but None must come with a Server, which is dereferenced here; the Finish calls
    // below keep to that.
    switch (found.Source) {
    case TDiscoverySource::Dns:
        return "Found by DNS: " + DescribeServer(kind, *found.Server);
    case TDiscoverySource::Autoconfig:
        return "Found in the provider's configuration document: " + DescribeServer(kind, *found.Server);
    case TDiscoverySource::Table:
        return "Found in the list of known providers: " + DescribeServer(kind, *found.Server);
    case TDiscoverySource::None:
        break;
    }
    return found.Why;
}

std::vector<std::string> SrvNames(const std::string& domain, TServerKind kind)
{
    // DnsDone reads the answers by position, so the implicit-TLS name has to stay first.
    if (kind == TServerKind::Pop3)
        return {"_pop3s._tcp." + domain, "_pop3._tcp." + domain};
    return {"_submissions._tcp." + domain, "_submission._tcp." + domain};
}

TAccountDiscovery::TAccountDiscovery(std::function<void(const TDiscovery&)> onDone,
                                     TDiscoveryEnvironment environment)
    : FOnDone(std::move(onDone)), FEnvironment(std::move(environment)),
      FSrv(std::make_unique<net::TSrvLookup>([this] { DnsDone(); })),
      FFetch([this](const net::THttpsResult& result) { AutoconfigDone(result); })
{
}

TAccountDiscovery::~TAccountDiscovery() { Cancel(); }

void TAccountDiscovery::Start(const std::string& address, TServerKind kind)
{
    // Ends a running search without a report; the raised generation also disarms a call that an
    // earlier Start has posted.
    Cancel();
    FBusy = true;
    FAddress = address;
    FKind = kind;
    FNextUrl = 0;
    // The last "@" counts, since a quoted local part may hold one itself.
    const std::size_t at = address.rfind('@');
    FDomain = at == std::string::npos ? std::string() : Lower(address.substr(at + 1));
    // Literal domains ([192.0.2.1]) have no DNS records or providers to ask.
    if (!IsMailbox(address) || !net::PlausibleHostName(FDomain) || FDomain.front() == '[') {
        // Posted rather than called, so that OnDone does not run inside Start. The generation is
        // captured by value: a Cancel or a new Start before the timer fires makes the two differ,
        // and the old report is dropped.
        QTimer::singleShot(0, &FContext, [this, generation = FGeneration] {
            if (generation == FGeneration)
                Finish({TDiscoverySource::None, std::nullopt, "Enter an e-mail address such as name@example.org."});
        });
        return;
    }
    const net::TSocketAddress server = FEnvironment.NameServer ? *FEnvironment.NameServer : net::SystemNameServer();
    // When the lookup cannot start, the search goes on with autoconfig. That too is posted,
    // because with no addresses configured NextAutoconfig goes through the table to Finish at
    // once.
    if (!FSrv->Start(SrvNames(FDomain, kind), server, FEnvironment.DnsTime))
        QTimer::singleShot(0, &FContext, [this, generation = FGeneration] {
            if (generation == FGeneration)
                NextAutoconfig();
        });
}

void TAccountDiscovery::Cancel()
{
    ++FGeneration;
    FBusy = false;
    FSrv->Cancel();
    FFetch.Cancel();
}

void TAccountDiscovery::DnsDone()
{
    // Copied before the lookup is cancelled; `secure` and `upgrade` below refer into this copy.
    const std::vector<net::TSrvAnswer> answers = FSrv->Answers();
    FSrv->Cancel();
    // Both positions are read below, so any other number of answers counts as no result from DNS.
    if (answers.size() != 2)
        return NextAutoconfig();
    const net::TSrvAnswer& secure = answers[0];  // implicit TLS
    const net::TSrvAnswer& upgrade = answers[1];  // STLS / STARTTLS
    // The lower priority number wins: 10 for TLS against 5 for the upgrade service picks the
    // upgrade. The full address becomes the user name, as SRV records carry none.
    const auto tls = Best(secure);
    const auto starttls = Best(upgrade);
    // Both services compared by priority (RFC 6186); on a tie TLS from the
    // first byte is taken.
    if (tls && (!starttls || tls->Priority <= starttls->Priority))
        return Finish({TDiscoverySource::Dns,
                       TFoundServer{tls->Target, tls->Port, settings::TTlsMode::Implicit, FAddress}, {}});
    if (starttls)
        return Finish({TDiscoverySource::Dns,
                       TFoundServer{starttls->Target, starttls->Port, settings::TTlsMode::StartTls, FAddress}, {}});
    // The domain says it offers neither service (a target "." and no
    // failed query): no other source overrides that.
    const bool answered = secure.Status != net::TSrvStatus::Failed && upgrade.Status != net::TSrvStatus::Failed;
    // Reached only when neither name gave a usable record. One refused name is enough, but a
    // failed query might have hidden an offer, so then the search goes on.
    if (answered && (Refused(secure) || Refused(upgrade)))
        return Finish({TDiscoverySource::None, std::nullopt,
                       "The DNS records of " + FDomain + " say it offers no " + KindName(FKind) + " service."});
    NextAutoconfig();
}

void TAccountDiscovery::NextAutoconfig()
{
    if (FNextUrl >= FEnvironment.AutoconfigUrls.size())
        return FromTable();
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(FAddress)));
    // FNextUrl moves on before the fetch, so a failure that comes back through AutoconfigDone
    // tries the following address, and the list is used up in the end.
    std::string url = Replace(FEnvironment.AutoconfigUrls[FNextUrl++], "%DOMAIN%", FDomain);
    url = Replace(std::move(url), "%ADDRESS%", encoded.toStdString());
    net::THttpsLimits limits = FEnvironment.Https;
    // The environment can lower the size limit but not raise it above kMaxAutoconfigBytes.
    limits.MaxBytes = std::min(limits.MaxBytes, kMaxAutoconfigBytes);
    FFetch.Start(url, limits);
}

void TAccountDiscovery::AutoconfigDone(const net::THttpsResult& result)
{
    // A failed fetch and a document without a server for this kind are treated alike: the next
    // address is tried.
    if (result.Ok)
        if (auto server = ParseAutoconfig(std::string_view(result.Body.constData(), result.Body.size()), FAddress,
                                          FKind))
            return Finish({TDiscoverySource::Autoconfig, std::move(server), {}});
    NextAutoconfig();
}

// The last source, so each path ends in Finish.
void TAccountDiscovery::FromTable()
{
    if (auto server = FindProviderServer(FAddress, FKind))
        return Finish({TDiscoverySource::Table, std::move(server), {}});
    Finish({TDiscoverySource::None, std::nullopt,
            std::string("No ") + KindName(FKind) + " settings found for " + FDomain
                + ": enter the server as your provider names it."});
}

void TAccountDiscovery::Finish(TDiscovery found)
{
    // Cleared before the callback, so that Busy() is false there and a new Start made from it is
    // not overwritten afterwards. No member is used after the callback returns.
    FBusy = false;
    if (FOnDone)
        FOnDone(found);
}

}  // namespace fervane::mailboxes
