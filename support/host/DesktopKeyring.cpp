/*
 * Stores, reads and deletes secrets through QtKeychain, behind a blocking interface with a time
 * limit. Each call goes through Run, which hands a job to one dedicated thread and waits on a
 * future for the result that ResultOf makes of it. The first call that times out marks the keyring
 * object as silent, and its later calls fail at once. Built without keychain support, the factory
 * returns a null pointer instead.
 */
#include "support/host/DesktopKeyring.h"

#if FERVANE_HAVE_KEYCHAIN

#include <QObject>
#include <QString>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <future>

namespace fervane::host {
namespace {

enum class TJobKind { Read, Write, Remove };

TKeyringResult ResultOf(const QKeychain::Job& job, TJobKind kind)
{
    switch (job.error()) {
    case QKeychain::NoError: {
        TKeyringResult done{TKeyringStatus::Done, {}, {}};
        // The cast holds because Run creates a ReadPasswordJob for exactly this kind; the two must
        // stay in step.
        if (kind == TJobKind::Read)
            done.secret = static_cast<const QKeychain::ReadPasswordJob&>(job).textData().toStdString();
        return done;
    }
    // Kept apart from the other errors, so a caller can tell an entry that does not exist from a
    // service that cannot be used.
    case QKeychain::EntryNotFound: return {TKeyringStatus::Missing, {}, {}};
    default: return {TKeyringStatus::Unavailable, {}, job.errorString().toStdString()};
    }
}

// The thread the jobs run on, with its own event loop: the caller waits for
// the answer without running events of its own, so nothing of the program
// runs in the middle of a settings load or save. One for the whole run and
// never ended: the secret-service library keeps objects of its own on the
// thread that first used it.
QObject* JobThread()
{
    // The static initialiser runs once even when several threads arrive together. The object has
    // no work of its own: it lives on the new thread, so calls invoked on it are queued to that
    // thread's event loop.
    static QObject* const context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("keyring"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

class TDesktopKeyring final : public TKeyring {
public:
    TDesktopKeyring(const std::string& service, std::chrono::milliseconds bound)
        : service_(QString::fromStdString(service)), bound_(bound)
    {
    }

    TKeyringResult Read(const std::string& key) override { return Run(TJobKind::Read, key, {}); }
    TKeyringResult Write(const std::string& key, const std::string& secret) override
    {
        return Run(TJobKind::Write, key, secret);
    }
    TKeyringResult Remove(const std::string& key) override { return Run(TJobKind::Remove, key, {}); }

private:
    TKeyringResult Run(TJobKind kind, const std::string& key, const std::string& secret)
    {
        // Both checks come before a job is queued, so a known silent service or a missing bus
        // costs no wait.
        if (silent_)
            return {TKeyringStatus::Unavailable, {}, "it gave no answer earlier in this run"};
        if (!SessionBusThere())
            return {TKeyringStatus::Unavailable, {}, "there is no session bus"};
        // Shared between the caller and the job, because the caller may give up first. A late
        // answer then still has a promise to fill, and its result is simply dropped.
        auto answer = std::make_shared<std::promise<TKeyringResult>>();
        std::future<TKeyringResult> result = answer->get_future();
        // Everything is captured by value: after a timeout the lambda can outlive this call and
        // even the keyring object.
        QMetaObject::invokeMethod(JobThread(), [service = service_, kind, answer, name = QString::fromStdString(key),
                                              text = QString::fromStdString(secret)] {
            QKeychain::Job* job = nullptr;
            if (kind == TJobKind::Read) {
                job = new QKeychain::ReadPasswordJob(service);
            } else if (kind == TJobKind::Write) {
                auto* write = new QKeychain::WritePasswordJob(service);
                write->setTextData(text);
                job = write;
            } else {
                job = new QKeychain::DeletePasswordJob(service);
            }
            // The job deletes itself once it has finished, so no one else may keep or delete the
            // pointer.
            job->setAutoDelete(true);
            job->setInsecureFallback(false);  // never a plain-text file of its own
            job->setKey(name);
            // With the job as context object, the handler runs on the job's thread, not on the
            // waiting one.
            QObject::connect(job, &QKeychain::Job::finished, job,
                             [answer, kind](QKeychain::Job* done) { answer->set_value(ResultOf(*done, kind)); });
            job->start();
        });
        // The wait includes any time the job spends queued behind earlier ones.
        if (result.wait_for(bound_) != std::future_status::ready) {
            silent_ = true;
            // A bound of 5000 ms becomes "5.000000", cut to "5.0".
            return {TKeyringStatus::Unavailable, {},
                    "no answer within " + std::to_string(bound_.count() / 1000.0).substr(0, 3) + " s"};
        }
        return result.get();
    }

    QString service_;
    std::chrono::milliseconds bound_;
    // Atomic because calls may come from several threads. It is never cleared again.
    std::atomic<bool> silent_ = false;
};

}  // namespace

std::unique_ptr<TKeyring> MakeDesktopKeyring(const std::string& service, std::chrono::milliseconds bound)
{
    return std::make_unique<TDesktopKeyring>(service, bound);
}

}  // namespace fervane::host

#else

namespace fervane::host {

std::unique_ptr<TKeyring> MakeDesktopKeyring(const std::string&, std::chrono::milliseconds)
{
    // Callers have to check for null before use.
    return nullptr;
}

}  // namespace fervane::host

#endif
