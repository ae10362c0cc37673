#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace fervane::net {

// What a fetch may take: the certificates it trusts (empty: the system's
// store), the most bytes of a body and the time for the whole transfer.
struct THttpsLimits {
    QList<QSslCertificate> TrustedCa;
    std::size_t MaxBytes = 64 * 1024;
    std::chrono::milliseconds Time = std::chrono::seconds(10);
};

struct THttpsResult {
    bool Ok = false;
    QByteArray Body;
    std::string Error;  // why not, in words
};

// One GET over HTTPS at a time, asynchronous in the event loop. Only https
// addresses are fetched; a redirect is followed only to https (at most
// three), the server's certificate is verified, a body over the limit and a
// transfer over the time end the fetch as failed. OnDone runs once per
// fetch; Cancel (or destruction) ends it without a report.
class THttpsFetch {
public:
    explicit THttpsFetch(std::function<void(const THttpsResult&)> onDone);
    ~THttpsFetch();
    THttpsFetch(const THttpsFetch&) = delete;
    THttpsFetch& operator=(const THttpsFetch&) = delete;

    // A fetch that cannot start (not https) reports its failure through the
    // event loop as well, never from within Start.
    void Start(const std::string& url, const THttpsLimits& limits);
    void Cancel();

private:
    void Finish(THttpsResult result);

    std::function<void(const THttpsResult&)> FOnDone;
    std::unique_ptr<QNetworkAccessManager> FManager;
    QNetworkReply* FReply = nullptr;
    QByteArray FBody;
    std::size_t FMaxBytes = 0;
    std::chrono::milliseconds FTime{0};
    bool FTooLarge = false;
    bool FTimedOut = false;
    std::uint64_t FGeneration = 0;
};

}  // namespace fervane::net
