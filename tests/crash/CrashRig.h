#pragma once

// The rig of the crash tests: the real program run with a fault plan
// (FERVANE_FAULT, see support/host/FaultInjection.h) against a private Dovecot
// and a storing SMTP server, twenty messages of 0 B to 3 MB, and the checks
// that must hold after every stop.

#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/SmtpSink.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fervane::crash {

// How one run of the program ended.
struct RunResult {
    bool ended = false;   // by itself or by its kill, within the limit
    bool killed = false;  // by a signal
    int exitCode = -1;
    qint64 ms = 0;
    QByteArray out;
    QByteArray err;
};

// Runs `fervane --headless --home HOME deliver_once` with FERVANE_FAULT set to
// `fault` (none when empty); when `killAfterMs` >= 0 it gets SIGKILL after
// that many milliseconds if still running. A run past `limitMs` is killed.
// With `record` the run's file calls are recorded there (FERVANE_RECORD).
RunResult RunProgram(const QString& home, const QString& fault, int killAfterMs = -1, int limitMs = 180000,
                     const QString& record = QString());

// The lines of a trace run's file ("<n> <call>"), one entry per call.
std::vector<std::string> ReadTrace(const QString& path);

// Twenty messages of 0 B to 3 MB of body, each with its own Subject and
// Message-ID, LF line ends (as put into the Maildir), dot lines, long lines
// and 8-bit bytes among them.
const std::vector<QByteArray>& Originals();
// The message as the server sends it and the store keeps it (CR LF).
QByteArray CrLf(const QByteArray& bytes);

// What a stop must never break: the servers, a program home per round, the
// checks. Start the servers with FERVANE_START_DOVECOT / _SMTP_SINK.
class Rig {
public:
    testing::Dovecot dovecot;
    testing::SmtpSink sink;
    // Read by NewRound: the first `messageCount` originals only (all when 0),
    // and the mailbox set to leave its messages on the server.
    std::size_t messageCount = 0;
    bool leaveOnServer = false;

    // A new program home with its configuration ("Send immediately", so one
    // run downloads and forwards); the originals on the server (`messages`
    // instead when given), the sink empty. The home is a temporary folder of
    // its own unless `home` names one.
    void NewRound(bool backup, const QString& home = QString(), const std::vector<QByteArray>* messages = nullptr);
    const QString& Home() const { return home_; }
    QString Section() const;

    // Problems of the configuration file right now: it must parse and keep
    // every setting it was given.
    std::vector<std::string> IniProblems() const;
    // After a faulty run: every message is still on the server, or stored
    // whole and listed, or accepted whole by the SMTP server.
    std::vector<std::string> LostOrAltered() const;
    // After the clean run: the server and the waiting list are empty, every
    // message reached the SMTP server whole, at most `maxDuplicates` extra
    // copies, no part file, orphan or temporary left. With `keptFiles` a
    // message file left in the Mailbox folder is counted there instead (a
    // removal that failed and was reported).
    std::vector<std::string> CleanRunProblems(int maxDuplicates, int* duplicates = nullptr,
                                              int* keptFiles = nullptr) const;
    // What a run left for the next one: messages on the server, waiting, or
    // not yet at the SMTP server (empty when all is done).
    std::vector<std::string> Undone() const;
    // Whether the run reported an error: a record in the error log, or the
    // text of `errorName` (EIO, ...) in its output.
    bool ReportsError(const RunResult& run, const char* errorName = nullptr) const;
    // Clean runs to the end after a stop: up to three (one cycle either
    // downloads or sends what was left waiting first), until nothing is left
    // undone. A run that does not end well (any exit code but 0 to 3, which a
    // stop's leftovers may cause) is added to `problems` and ends the series.
    // Returns the last run; `runs` is the number of clean runs that ended well.
    RunResult FinishCleanly(std::vector<std::string>& problems, int& runs) const;

private:
    std::size_t Count() const;
    std::unique_ptr<QTemporaryDir> dir_;
    QString home_;
    bool backup_ = false;
};

// The files the waiting list of `section` names in the home's configuration
// (relative entries taken in the home).
std::vector<std::string> WaitingFiles(const QString& home, const std::string& section);
// What a finished run must not leave in `home`: files in the Mailbox folder
// (with `keptFiles` message files are counted there instead), part files,
// journals, temporaries of the configuration file.
std::vector<std::string> LeftBehind(const QString& home, int* keptFiles = nullptr);

// The long form of the crash tests runs with FERVANE_SOAK=1.
bool Soak();
// How many rigs run side by side (each its own Dovecot and SMTP server):
// FERVANE_SOAK_JOBS, else 6 when soaking and 2 otherwise.
int Workers();
// `count` kill delays, random (seeded by FERVANE_SOAK_SEED) within a quarter
// more than a full run's `fullRunMs`.
std::vector<int> RandomKillDelays(std::size_t count, qint64 fullRunMs);
// Problems one to a line, for a failure message.
std::string Join(const std::vector<std::string>& lines);

// `check(rig, i)` for every i below `count`, on the rigs side by side (each
// takes the next i when it is free); the results in the order of i.
template <typename Result, typename AnyRig, typename Check>
std::vector<Result> OnEveryRig(const std::vector<std::unique_ptr<AnyRig>>& rigs, std::size_t count, const Check& check)
{
    std::vector<Result> results(count);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (const auto& rig : rigs)
        threads.emplace_back([&, r = rig.get()] {
            for (std::size_t i; (i = next++) < count;)
                results[i] = check(*r, i);
        });
    for (std::thread& t : threads)
        t.join();
    return results;
}

}  // namespace fervane::crash
