#pragma once

#include "mailboxes/FoundServer.h"
#include "net/HttpsFetch.h"
#include "net/SocketAddress.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fervane::net {
class TSrvLookup;
}

namespace fervane::mailboxes {

// Where a server's settings were found.
enum class TDiscoverySource { None, Dns, Autoconfig, Table };

struct TDiscovery {
    TDiscoverySource Source = TDiscoverySource::None;
    std::optional<TFoundServer> Server;
    std::string Why;  // for None: what was missing
};

// What the sources are. The defaults are the real ones: the system's name
// server and the provider's two well-known addresses, in which %DOMAIN% and
// %ADDRESS% stand for the address's domain and the address (URL-encoded).
struct TDiscoveryEnvironment {
    std::optional<net::TSocketAddress> NameServer;  // none: /etc/resolv.conf
    std::chrono::milliseconds DnsTime = std::chrono::seconds(4);
    std::vector<std::string> AutoconfigUrls = {
        "https://autoconfig.%DOMAIN%/mail/config-v1.1.xml?emailaddress=%ADDRESS%",
        "https://%DOMAIN%/.well-known/autoconfig/mail/config-v1.1.xml"};
    net::THttpsLimits Https;
};

// The SRV names of a kind's services for a domain, the implicit-TLS one
// first (RFC 6186): _pop3s and _pop3, _submissions and _submission.
std::vector<std::string> SrvNames(const std::string& domain, TServerKind kind);

// "Found by DNS: pop.example.org:995 TLS, user alice@example.org", or why
// nothing was found.
std::string DescribeDiscovery(TServerKind kind, const TDiscovery& found);

// Finds the settings of one server for an e-mail address, asynchronously,
// from the first source that has them: the domain's SRV records, then the
// provider's autoconfig documents (each address in turn), then the built-in
// provider table. OnDone runs once per Start, always from the event loop;
// Cancel (or destruction) ends a search without a report.
class TAccountDiscovery {
public:
    explicit TAccountDiscovery(std::function<void(const TDiscovery&)> onDone,
                               TDiscoveryEnvironment environment = {});
    ~TAccountDiscovery();
    TAccountDiscovery(const TAccountDiscovery&) = delete;
    TAccountDiscovery& operator=(const TAccountDiscovery&) = delete;

    void SetEnvironment(TDiscoveryEnvironment environment) { FEnvironment = std::move(environment); }
    void Start(const std::string& address, TServerKind kind);
    void Cancel();
    bool Busy() const { return FBusy; }

private:
    void DnsDone();
    void NextAutoconfig();
    void AutoconfigDone(const net::THttpsResult& result);
    void FromTable();
    void Finish(TDiscovery found);

    std::function<void(const TDiscovery&)> FOnDone;
    TDiscoveryEnvironment FEnvironment;
    std::unique_ptr<net::TSrvLookup> FSrv;
    net::THttpsFetch FFetch;
    std::string FAddress;
    std::string FDomain;
    TServerKind FKind = TServerKind::Pop3;
    std::size_t FNextUrl = 0;
    bool FBusy = false;
    std::uint64_t FGeneration = 0;
    QObject FContext;  // what posted reports go with: none after destruction
};

}  // namespace fervane::mailboxes
