/*
 * Checks how mail server settings are found from nothing but an e-mail address. A local DNS server
 * and a local HTTPS server stand in for the outside world, and the environment handed to the
 * search points at both. A search is started with an address and a server kind and reports later
 * through its callback; the tests wait for that report and compare its source, server and wording.
 * Which documents were requested is checked afterwards, to show that an earlier source ends the
 * search. Cancelling and the built-in provider table are tested separately.
 */
#include "mailboxes/AccountDiscovery.h"

#include "mailboxes/ProviderTable.h"
#include "FoundServerPrint.h"
#include "tests/fixtures/Dnsmasq.h"
#include "tests/fixtures/HttpsServer.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace fervane::mailboxes {
namespace {

using fixtures::WaitUntil;
using settings::TTlsMode;

// Builds a configuration document with a single POP3 server. The user name is a placeholder for
// the part before "@", which is why the rows found by Autoconfig expect "bob" while those from DNS
// expect the whole address.
QByteArray Document(const char* host, const char* port, const char* socket)
{
    return QByteArray("<clientConfig version=\"1.1\"><emailProvider id=\"x\"><incomingServer type=\"pop3\"><hostname>")
           + host + "</hostname><port>" + port + "</port><socketType>" + socket
           + "</socketType><username>%EMAILLOCALPART%</username></incomingServer></emailProvider></clientConfig>";
}

TEST(AccountDiscovery, SourcesInOrderDnsThenAutoconfigThenTable)
{
    testing::Dnsmasq dns;
    // The numbers after a target are port, priority and weight, and a lower priority is preferred:
    // srv.test gives port 995 priority 10 and port 110 priority 20, so 995 is expected. The
    // closed.test records name no target, which means that the service is not offered there.
    FERVANE_START_DNSMASQ(dns, QStringList({
                                   "--srv-host=_pop3s._tcp.srv.test,pop.srv.test,995,10,1",
                                   "--srv-host=_pop3._tcp.srv.test,pop3.srv.test,110,20,1",
                                   "--srv-host=_submission._tcp.srv.test,smtp.srv.test,587,0,1",
                                   "--srv-host=_pop3._tcp.upgrade.test,mail.upgrade.test,110,0,1",
                                   "--srv-host=_pop3s._tcp.closed.test",
                                   "--srv-host=_pop3._tcp.closed.test",
                               }));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    fervane::testing::TestPki pki(dir.path().toStdString());
    const auto issued = pki.issue("web", {}, {"127.0.0.1"});
    fervane::testing::HttpsServer web;
    ASSERT_TRUE(web.start(QString::fromStdString(issued.certFile), QString::fromStdString(issued.keyFile)));
    // Every domain has a document at the second address; "first.test" also at the first.
    for (const char* domain : {"srv.test", "auto.test", "first.test", "closed.test"})
        web.answer(QString("/well-known/%1").arg(domain), {200, Document("pop.auto.test", "995", "SSL"), {}, false});
    // The web server matches the whole target, query included, so the "@" has to arrive encoded as
    // %40.
    web.answer("/first/first.test?emailaddress=bob%40first.test",
               {200, Document("pop.first.test", "1995", "STARTTLS"), {}, false});

    TDiscoveryEnvironment environment;
    // emplace creates the address before it is filled in, and the port is set afterwards on the
    // parsed result.
    net::ParseNumericAddress("127.0.0.1", environment.NameServer.emplace());
    net::SetPort(*environment.NameServer, dns.port());
    // The templates are tried in this order. For first.test both would answer, with different
    // servers, so the result shows which was used.
    environment.AutoconfigUrls = {web.base().toStdString() + "/first/%DOMAIN%?emailaddress=%ADDRESS%",
                                  web.base().toStdString() + "/well-known/%DOMAIN%"};
    // The web server's certificate comes from the test's own CA, which has to be trusted here for
    // the HTTPS requests to succeed.
    environment.Https.TrustedCa = QSslCertificate::fromPath(QString::fromStdString(pki.caFile()));

    struct Row {
        const char* address;
        TServerKind kind;
        TDiscoverySource source;
        std::optional<TFoundServer> server;
        const char* words;
    };
    const Row rows[] = {
        {"bob@srv.test", TServerKind::Pop3, TDiscoverySource::Dns,
         TFoundServer{"pop.srv.test", 995, TTlsMode::Implicit, "bob@srv.test"},
         "Found by DNS: POP3 pop.srv.test:995 TLS, user bob@srv.test"},
        {"bob@SRV.test", TServerKind::Smtp, TDiscoverySource::Dns,
         TFoundServer{"smtp.srv.test", 587, TTlsMode::StartTls, "bob@SRV.test"}, "SMTP smtp.srv.test:587 STARTTLS"},
        {"bob@upgrade.test", TServerKind::Pop3, TDiscoverySource::Dns,
         TFoundServer{"mail.upgrade.test", 110, TTlsMode::StartTls, "bob@upgrade.test"}, "110 STLS"},
        {"bob@first.test", TServerKind::Pop3, TDiscoverySource::Autoconfig,
         TFoundServer{"pop.first.test", 1995, TTlsMode::StartTls, "bob"}, "configuration document"},
        {"bob@auto.test", TServerKind::Pop3, TDiscoverySource::Autoconfig,
         TFoundServer{"pop.auto.test", 995, TTlsMode::Implicit, "bob"}, "pop.auto.test:995 TLS, user bob"},
        {"bob@gmail.com", TServerKind::Pop3, TDiscoverySource::Table,
         TFoundServer{"pop.gmail.com", 995, TTlsMode::Implicit, "bob@gmail.com"}, "list of known providers"},
        {"bob@nothing.test", TServerKind::Pop3, TDiscoverySource::None, std::nullopt, "No POP3 settings found"},
        {"bob@closed.test", TServerKind::Pop3, TDiscoverySource::None, std::nullopt, "offers no POP3"},
        {"not an address", TServerKind::Pop3, TDiscoverySource::None, std::nullopt, "Enter an e-mail address"},
    };
    for (const Row& row : rows) {
        std::optional<TDiscovery> found;
        int reports = 0;
        TAccountDiscovery discovery(
            [&](const TDiscovery& d) {
                found = d;
                ++reports;
            },
            environment);
        discovery.Start(row.address, row.kind);
        // Even an address that fails at once, as in the last row, must be reported after Start has
        // returned, so a caller need not expect its callback in the middle of the call.
        EXPECT_FALSE(found) << row.address << ": reported from within Start";
        ASSERT_TRUE(WaitUntil([&] { return found.has_value(); }, 20000)) << row.address;
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(found->Source, row.source) << row.address;
        EXPECT_EQ(found->Server, row.server) << row.address;
        const std::string words = DescribeDiscovery(row.kind, *found);
        // The words column is a fragment to be found in the description, not the full text.
        EXPECT_NE(words.find(row.words), std::string::npos) << row.address << ": " << words;
    }
    // DNS answered for srv.test, upgrade.test and closed.test: their documents
    // were never asked for; first.test's second address neither.
    for (const QString& target : web.requests()) {
        EXPECT_FALSE(target.contains("srv.test") || target.contains("upgrade.test") || target.contains("closed.test"))
            << target.toStdString();
        EXPECT_NE(target, "/well-known/first.test");
    }
    // The counterpart to the checks above: auto.test has no document at the first address, which
    // must still have been asked before the second.
    EXPECT_TRUE(web.requests().contains("/first/auto.test?emailaddress=bob%40auto.test"));
}

// Covers a search cancelled during its DNS lookup and one cancelled when its failure is already
// certain but not yet reported.
TEST(AccountDiscovery, CancelledSearchReportsNothing)
{
    TDiscoveryEnvironment environment;
    net::ParseNumericAddress("127.0.0.1", environment.NameServer.emplace());
    net::SetPort(*environment.NameServer, 9);  // nothing answers there
    // A short lookup time lets a search that survived Cancel move on while the test still waits.
    environment.DnsTime = std::chrono::milliseconds(200);
    int reports = 0;
    TAccountDiscovery discovery([&](const TDiscovery&) { ++reports; }, environment);
    discovery.Start("bob@example.test", TServerKind::Pop3);
    EXPECT_TRUE(discovery.Busy());
    discovery.Cancel();
    // The same object is started again, so Cancel must leave it usable.
    discovery.Start("not an address", TServerKind::Pop3);
    discovery.Cancel();
    // Success means the wait runs out, so this line takes its full time on a passing run.
    EXPECT_FALSE(WaitUntil([&] { return reports > 0; }, 500));
}

TEST(ProviderTable, KnownDomainsAnyCaseUnknownNone)
{
    EXPECT_EQ(FindProviderServer("Ann@GMX.de", TServerKind::Smtp),
              (TFoundServer{"mail.gmx.net", 587, TTlsMode::StartTls, "Ann@GMX.de"}));
    // The domain is compared whole; a known name at its start is not enough.
    EXPECT_FALSE(FindProviderServer("ann@gmail.com.evil.test", TServerKind::Pop3));
    // Without an "@" there is no address, even if the text itself is a known domain.
    EXPECT_FALSE(FindProviderServer("gmail.com", TServerKind::Pop3));
}

}  // namespace
}  // namespace fervane::mailboxes
