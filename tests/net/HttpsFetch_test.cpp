/*
 * Drives the HTTPS fetcher against a loopback server whose certificate is issued by a CA made for
 * each test. The fixture starts that server and puts the CA in the limits, and its helper turns
 * the callback-driven fetch into a plain call that returns the result. The tests queue answers by
 * path, then compare the outcome with the requests the server saw. They cover success, refusal,
 * time limits and cancelling, and check that a report comes once or, after a cancel, not at all.
 */
#include "net/HttpsFetch.h"

#include "tests/fixtures/HttpsServer.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <optional>

namespace fervane::net {
namespace {

using fervane::testing::HttpsServer;

using fixtures::WaitUntil;

class HttpsFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a
        // half-built server.
        ASSERT_TRUE(dir_.isValid());
        pki_ = std::make_unique<fervane::testing::TestPki>(dir_.path().toStdString());
        const auto issued = pki_->issue("web", {"localhost"}, {"127.0.0.1"});
        ASSERT_TRUE(server_.start(QString::fromStdString(issued.certFile), QString::fromStdString(issued.keyFile)));
        limits_.TrustedCa = QSslCertificate::fromPath(QString::fromStdString(pki_->caFile()));
        // fromPath gives an empty list, not an error, when the file can't be read or parsed; the
        // count catches that here.
        ASSERT_EQ(limits_.TrustedCa.size(), 1);
    }

    // Fetches `url` and waits for the one report.
    THttpsResult Fetch(const QString& url, const THttpsLimits& limits)
    {
        // Both locals are declared before the fetch that captures them by reference, so they
        // outlive it.
        std::optional<THttpsResult> result;
        int reports = 0;
        THttpsFetch fetch([&](const THttpsResult& r) {
            result = r;
            ++reports;
        });
        fetch.Start(url.toStdString(), limits);
        EXPECT_FALSE(result) << "reported from within Start";
        EXPECT_TRUE(WaitUntil([&] { return result.has_value(); }, 10000));
        // The condition is never true, so this waits out the full 50 ms to let a wrong second
        // report arrive and be counted.
        WaitUntil([] { return false; }, 50);
        EXPECT_EQ(reports, 1);
        // After a timeout the caller gets a default result, so its checks fail but nothing reads
        // an empty optional.
        return result.value_or(THttpsResult{});
    }

    // Declared first and so destroyed last: the directory with the certificate files outlives the
    // PKI and the server.
    QTemporaryDir dir_;
    std::unique_ptr<fervane::testing::TestPki> pki_;
    fervane::testing::HttpsServer server_;
    THttpsLimits limits_;
};

TEST_F(HttpsFetchTest, OutcomesTable)
{
    const QByteArray doc = "<clientConfig/>";
    server_.answer("/doc", {200, doc, {}, false});
    // 71680 bytes, which the limits must refuse; the fixture changes only the trusted CA, so the
    // default size limit applies.
    server_.answer("/big", {200, QByteArray(70 * 1024, 'x'), {}, false});
    server_.answer("/moved", {301, {}, "Location: " + server_.base().toLatin1() + "/doc\r\n", false});
    const QByteArray plain = "http://127.0.0.1:" + QByteArray::number(server_.port());
    server_.answer("/to-http", {302, {}, "Location: " + plain + "/doc\r\n", false});
    server_.answer("/gone", {404, "no", {}, false});
    server_.answer("/error", {500, "no", {}, false});
    struct Row {
        const char* what;
        QString url;
        bool ok;
    };
    const Row rows[] = {
        {"a document", server_.base() + "/doc", true},
        {"redirect within https followed", server_.base() + "/moved", true},
        {"redirect to plain http refused", server_.base() + "/to-http", false},
        {"over the size", server_.base() + "/big", false},
        {"not found", server_.base() + "/gone", false},
        {"server error", server_.base() + "/error", false},
        {"plain http never fetched", "http://127.0.0.1:" + QString::number(server_.port()) + "/doc", false},
        {"no address", "https://", false},
    };
    for (const Row& row : rows) {
        const THttpsResult result = Fetch(row.url, limits_);
        EXPECT_EQ(result.Ok, row.ok) << row.what << ": " << result.Error;
        if (row.ok)
            EXPECT_EQ(result.Body, doc) << row.what;
        else
            EXPECT_FALSE(result.Error.empty()) << row.what;
    }
    // The plain http address was never asked for.
    EXPECT_EQ(server_.requests().count("/doc"), 2);
}

TEST_F(HttpsFetchTest, UntrustedCertificateAndSilentServerFail)
{
    server_.answer("/doc", {200, "<clientConfig/>", {}, false});
    THttpsLimits system;  // the system's store does not know the test CA
    const THttpsResult untrusted = Fetch(server_.base() + "/doc", system);
    EXPECT_FALSE(untrusted.Ok);
    // The connection is given up before any request is sent, so the server has no path on record.
    EXPECT_TRUE(server_.requests().isEmpty());

    server_.answer("/slow", {200, {}, {}, true});
    THttpsLimits quick = limits_;
    quick.Time = std::chrono::milliseconds(300);
    const THttpsResult slow = Fetch(server_.base() + "/slow", quick);
    EXPECT_FALSE(slow.Ok);

    // Never silent for long, but never done: the whole transfer has a limit.
    HttpsServer::Answer drip{200, "<clientConfig></clientConfig>", {}, false};
    // Each 60 ms pause is far below the 300 ms limit, so a timer restarted by arriving data would
    // not fire; only one over the whole transfer does.
    drip.dripMs = 60;
    server_.answer("/drip", drip);
    const THttpsResult dripped = Fetch(server_.base() + "/drip", quick);
    EXPECT_FALSE(dripped.Ok);
    EXPECT_NE(dripped.Error.find("within 300 ms"), std::string::npos) << dripped.Error;
}

TEST_F(HttpsFetchTest, CancelEndsAFetchWithoutAReport)
{
    server_.answer("/slow", {200, {}, {}, true});
    int reports = 0;
    THttpsFetch fetch([&](const THttpsResult&) { ++reports; });
    fetch.Start((server_.base() + "/slow").toStdString(), limits_);
    // Waits until the server has the request, so that Cancel meets a transfer under way and not
    // one still connecting.
    ASSERT_TRUE(WaitUntil([&] { return !server_.requests().isEmpty(); }, 10000));
    fetch.Cancel();
    // Also shows that a cancelled object can be started again; the second Cancel must drop a
    // failure that is already pending.
    fetch.Start("http://127.0.0.1/", limits_);  // its failure is due from the event loop
    fetch.Cancel();
    EXPECT_FALSE(WaitUntil([&] { return reports > 0; }, 300));
}

}  // namespace
}  // namespace fervane::net
