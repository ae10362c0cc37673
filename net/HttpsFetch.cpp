/*
 * Fetches one document over https at a time and hands the outcome to the callback. Start drops the
 * previous fetch, and the reply's signals then collect the body in FBody and abort on a broken
 * limit. Aborting also ends in the finished handler, which picks the one result and passes it to
 * Finish. A cancelled fetch reports nothing.
 */
#include "net/HttpsFetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

namespace fervane::net {
namespace {

bool IsHttps(const QUrl& url) { return url.isValid() && url.scheme() == "https" && !url.host().isEmpty(); }

}  // namespace

THttpsFetch::THttpsFetch(std::function<void(const THttpsResult&)> onDone)
    : FOnDone(std::move(onDone)), FManager(std::make_unique<QNetworkAccessManager>())
{
}

THttpsFetch::~THttpsFetch() { Cancel(); }

void THttpsFetch::Start(const std::string& url, const THttpsLimits& limits)
{
    // Also raises FGeneration, so a refused address from an earlier Start is no longer reported.
    Cancel();
    FBody.clear();
    FTooLarge = false;
    FTimedOut = false;
    FMaxBytes = limits.MaxBytes;
    FTime = limits.Time;
    // StrictMode makes a malformed address invalid instead of repairing it, so IsHttps refuses it.
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    QNetworkRequest request(address);
    if (!IsHttps(address)) {
        // Reported from the event loop like any other outcome; a Cancel
        // before then drops it, as it drops a running fetch.
        QTimer::singleShot(0, FManager.get(), [this, generation = FGeneration] {
            if (generation == FGeneration)
                Finish({false, {}, "not an https address"});
        });
        return;
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    request.setTransferTimeout(static_cast<int>(limits.Time.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // A given list replaces the default authorities rather than adding to them; an empty one keeps
    // the defaults.
    if (!limits.TrustedCa.isEmpty())
        tls.setCaCertificates(limits.TrustedCa);
    request.setSslConfiguration(tls);

    FReply = FManager->get(request);
    QNetworkReply* reply = FReply;
    // The transfer time-out above counts only silence; this bounds the whole.
    QTimer::singleShot(limits.Time, reply, [this, reply] {
        // Set before abort(), which emits finished at once: the handler must already see why the
        // reply ended.
        FTimedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& to) {
        if (!IsHttps(to))  // the policy refuses these already; never rely on one check
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Stops before the body arrives when the server announces its length; without that header
        // the count in readyRead decides.
        if (length.isValid() && length.toULongLong() > FMaxBytes) {
            FTooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] {
        FBody += reply->readAll();
        // A body of exactly FMaxBytes passes; one byte more aborts.
        if (static_cast<std::size_t>(FBody.size()) > FMaxBytes) {
            FTooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
        if (reply != FReply)
            return;
        // An aborted reply is already closed and can't be read.
        if (reply->isOpen())
            FBody += reply->readAll();
        THttpsResult result;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The own limits come first, since their abort() also sets a reply error that would hide
        // the reason. The size shown is rounded down: 1536 bytes reads as 1 KiB.
        if (FTimedOut)
            result.Error = "no complete answer within " + std::to_string(FTime.count()) + " ms";
        else if (FTooLarge || static_cast<std::size_t>(FBody.size()) > FMaxBytes)
            result.Error = "the document is larger than " + std::to_string(FMaxBytes / 1024) + " KiB";
        else if (reply->error() != QNetworkReply::NoError)
            result.Error = reply->errorString().toStdString();
        else if (!IsHttps(reply->url()))
            result.Error = "redirected away from https";
        else if (status != 200)
            result.Error = "the server answered " + std::to_string(status);
        else {
            result.Ok = true;
            result.Body = FBody;
        }
        Finish(std::move(result));
    });
}

void THttpsFetch::Cancel()
{
    QNetworkReply* reply = FReply;
    FReply = nullptr;
    ++FGeneration;  // drops a failure still waiting to be reported
    if (reply != nullptr) {
        // Disconnected before abort(), or the finished handler would run for a cancelled fetch.
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
}

void THttpsFetch::Finish(THttpsResult result)
{
    if (FReply != nullptr) {
        // Deleted later because this runs inside the reply's own signal.
        FReply->deleteLater();
        FReply = nullptr;
    }
    FBody.clear();
    // Called last, with the state already cleared, so the callback can call Start again.
    if (FOnDone)
        FOnDone(result);
}

}  // namespace fervane::net
