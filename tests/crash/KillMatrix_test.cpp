// The real program stopped at any moment of a full run (SIGKILL at the N-th
// file call or socket send, or at a random time) or given an I/O error there,
// and then run again to the end: nothing lost, nothing altered, at most one
// duplicate per stop, the configuration file always whole, every fault that
// left work undone reported, nothing left behind.
//
// The quick sample (every few dozenth call) runs with the other tests; with
// FERVANE_SOAK=1 (`make soak`) every call is a point, plus many random kills.
#include "tests/crash/CrashRig.h"
#include "tests/crash/PowerCut.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace fervane::crash {
namespace {

// What one point of a matrix came to.
struct Outcome {
    bool hit = false;  // the fault happened (the run reached the call)
    int duplicates = 0;
    int cleanRuns = 0;  // clean runs it took to finish
    std::string where;  // the kind of call of the point
    int keptFiles = 0;  // sent, but its file could not be removed (reported)
    std::vector<std::string> problems;
};

class CrashMatrix : public ::testing::Test {
protected:
    std::vector<std::unique_ptr<Rig>> rigs;
    std::vector<std::string> calls;  // of a full run without faults
    // The same run with "Backup Messages" on, as the odd points run: a sent
    // message is renamed into Backup there, where the other run unlinks it.
    std::vector<std::string> backupCalls;
    // The ordinals (among the calls of their kind) of the renames of part
    // files to their own names and of the closes of part files in that run.
    std::vector<int> partRenames, partCloses;
    qint64 fullRunMs = 0;

    void SetUp() override
    {
        for (int i = 0; i < Workers(); ++i) {
            rigs.push_back(std::make_unique<Rig>());
            FERVANE_START_DOVECOT(rigs.back()->dovecot);
            // As most servers do: the next message's envelope goes out behind
            // the end of data, so a kill can fall between a message's
            // acceptance and its record while the next one is announced.
            testing::SmtpSink::Options offers;
            offers.pipelining = true;
            offers.chunking = true;
            FERVANE_START_SMTP_SINK(rigs.back()->sink, offers);
        }
        TraceFullRun();
    }

    // The calls of one full run without faults, in order; that run must
    // deliver everything.
    void TraceFullRun()
    {
        Rig& rig = *rigs[0];
        rig.NewRound(false);
        QTemporaryDir traceDir;
        const QString trace = traceDir.filePath(QStringLiteral("trace"));
        const QString record = traceDir.filePath(QStringLiteral("record"));
        const RunResult run = RunProgram(rig.Home(), QStringLiteral("trace:") + trace, -1, 180000, record);
        ASSERT_TRUE(run.ended && !run.killed && run.exitCode == 0) << run.out.toStdString() << run.err.toStdString();
        ASSERT_EQ(Join(rig.CleanRunProblems(0)), "");
        calls = ReadTrace(trace);
        if (Soak())  // kept next to the results, to find a point in the run
            QFile::copy(trace, QStringLiteral("crash-full-run.trace"));
        fullRunMs = run.ms;
        ASSERT_GT(calls.size(), 100u);
        int renames = 0, closes = 0;
        std::map<long long, std::string> opened;
        for (const RecordedCall& call : ReadRecord(record.toStdString())) {
            if (call.op == "open" && call.result >= 0)
                opened[call.result] = call.path;
            if (call.op == "rename" && ++renames && call.path.ends_with(".eml.part"))
                partRenames.push_back(renames);
            if (call.op == "close" && ++closes && opened[call.fd].ends_with(".eml.part"))
                partCloses.push_back(closes);
        }
        ASSERT_EQ(partRenames.size(), Originals().size());
        ASSERT_EQ(partCloses.size(), Originals().size());

        rig.NewRound(true);
        const QString backupTrace = traceDir.filePath(QStringLiteral("backup-trace"));
        const RunResult backupRun = RunProgram(rig.Home(), QStringLiteral("trace:") + backupTrace, -1, 180000);
        ASSERT_TRUE(backupRun.ended && !backupRun.killed && backupRun.exitCode == 0) << backupRun.out.toStdString();
        ASSERT_EQ(Join(rig.CleanRunProblems(0)), "");
        backupCalls = ReadTrace(backupTrace);
    }

    // The kind of the k-th call in the run of point k (odd points run with
    // "Backup Messages" on).
    std::string KindAt(int k) const
    {
        const std::vector<std::string>& run = k % 2 == 1 ? backupCalls : calls;
        return k >= 1 && k <= int(run.size()) ? run[std::size_t(k - 1)] : "?";
    }

    // Every point in soak runs, else `count` of them spread over the run
    // (the first and the last call among them) and the first call of each
    // kind, so that every kind of call is hit at least once.
    std::vector<int> Points(int count) const
    {
        const int total = int(calls.size());
        std::vector<int> points;
        if (Soak() || count >= total) {
            for (int k = 1; k <= total; ++k)
                points.push_back(k);
            return points;
        }
        for (int j = 0; j < count; ++j)
            points.push_back(1 + int((long long)(total - 1) * j / (count - 1)));
        std::map<std::string, int> first;
        for (int k = total; k >= 1; --k)
            first[calls[std::size_t(k - 1)]] = k;
        for (const auto& [kind, k] : first)
            if (std::find(points.begin(), points.end(), k) == points.end())
                points.push_back(k);
        std::sort(points.begin(), points.end());
        return points;
    }

    std::string Describe(int k) const
    {
        return "call " + std::to_string(k) + " (" + KindAt(k) + ")";
    }

    // Runs `point` for every entry on the rigs side by side; the failures
    // are reported with the entry's description.
    template <typename T>
    std::vector<Outcome> RunAll(const std::vector<T>& entries, const std::function<Outcome(Rig&, const T&)>& point,
                                const std::function<std::string(const T&)>& describe)
    {
        const std::vector<Outcome> outcomes =
            OnEveryRig<Outcome>(rigs, entries.size(), [&](Rig& rig, std::size_t i) { return point(rig, entries[i]); });
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_TRUE(outcomes[i].problems.empty()) << describe(entries[i]) << ":" << Join(outcomes[i].problems);
        return outcomes;
    }
};

// Clean runs to the end after a stop (with "Send immediately" a cycle sends
// after a download too), and what must hold then.
void FinishAfterStop(Rig& rig, Outcome& outcome, bool removalFailed = false)
{
    for (std::string& p : rig.IniProblems())
        outcome.problems.push_back("after the stop: " + p);
    const RunResult clean = rig.FinishCleanly(outcome.problems, outcome.cleanRuns);
    const std::size_t before = outcome.problems.size();
    for (std::string& p : rig.CleanRunProblems(1, &outcome.duplicates, removalFailed ? &outcome.keptFiles : nullptr))
        outcome.problems.push_back(p);
    if (outcome.problems.size() > before)
        outcome.problems.push_back("the last clean run said:\n" + clean.out.right(1500).toStdString());
}

// A new round (with Backup at odd points) and one run with the error plan
// `fault`, which must still end by itself.
RunResult RunWithError(Rig& rig, Outcome& outcome, int point, const QString& fault)
{
    rig.NewRound(point % 2 == 1);
    RunResult run = RunProgram(rig.Home(), fault);
    if (!run.ended || run.killed)
        outcome.problems.push_back("the run with the error did not end by itself");
    return run;
}

std::string Summary(const char* what, const std::vector<Outcome>& outcomes)
{
    int hit = 0, duplicates = 0, worst = 0, failed = 0, runs = 0, kept = 0;
    for (const Outcome& o : outcomes) {
        kept += o.keptFiles;
        runs = std::max(runs, o.cleanRuns);
        hit += o.hit;
        duplicates += o.duplicates;
        worst = std::max(worst, o.duplicates);
        failed += !o.problems.empty();
    }
    std::map<std::string, int> byKind;
    for (const Outcome& o : outcomes)
        if (o.duplicates > 0 && !o.where.empty())
            byKind[o.where] += o.duplicates;
    std::string kinds;
    for (const auto& [kind, n] : byKind)
        kinds += (kinds.empty() ? "; duplicates after a kill at " : ", ") + kind + " " + std::to_string(n);
    char line[300];
    std::snprintf(line, sizeof line, "%s: %zu points, %d hit, %d failed, %d duplicates (at most %d per point), "
                  "at most %d clean runs to finish", what, outcomes.size(), hit, failed, duplicates, worst, runs);
    if (kept > 0)
        kinds += "; " + std::to_string(kept) + " sent files kept after a failed removal (reported)";
    return line + kinds;
}

void Record(const std::string& line)
{
    std::printf("RESULT %s\n", line.c_str());
    ::testing::Test::RecordProperty("result", line);
}

TEST_F(CrashMatrix, KilledAtAnyCallLosesNothing)
{
    const std::vector<int> points = Points(24);
    const auto outcomes = RunAll<int>(
        points,
        [this](Rig& rig, const int& k) {
            Outcome outcome;
            outcome.where = KindAt(k);
            rig.NewRound(k % 2 == 1);
            const RunResult run = RunProgram(rig.Home(), QStringLiteral("kill:any:%1").arg(k));
            outcome.hit = run.killed;
            if (!run.ended)
                outcome.problems.push_back("the run did not end");
            FinishAfterStop(rig, outcome);
            if (Soak() && outcome.duplicates > 0)
                std::printf("duplicate after a kill at %s\n", Describe(k).c_str());
            return outcome;
        },
        [this](const int& k) { return "kill at " + Describe(k); });
    Record(Summary(("kill matrix over " + std::to_string(calls.size()) + " calls").c_str(), outcomes));
}

TEST_F(CrashMatrix, KilledAtRandomTimesLosesNothing)
{
    const std::vector<int> delays = RandomKillDelays(Soak() ? 200 : 4, fullRunMs);
    const auto outcomes = RunAll<int>(
        delays,
        [](Rig& rig, const int& ms) {
            Outcome outcome;
            rig.NewRound(ms % 2 == 1);
            const RunResult run = RunProgram(rig.Home(), QString(), ms);
            outcome.hit = run.killed;
            FinishAfterStop(rig, outcome);
            return outcome;
        },
        [](const int& ms) { return "kill after " + std::to_string(ms) + " ms"; });
    Record(Summary(("random kills within " + std::to_string(fullRunMs) + " ms").c_str(), outcomes));
}

// An error at one call: the run goes on or ends by itself, loses nothing on
// the way (no QUIT deletes a message that is not stored whole and listed, no
// key or file goes before the SMTP server accepted its message), says what
// went wrong whenever work is left undone, and a clean run finishes the rest.
TEST_F(CrashMatrix, InjectedErrorsLoseNothing)
{
    struct Entry {
        int point;
        const char* error;
    };
    const char* errors[] = {"EIO", "ENOSPC", "EXDEV"};
    std::vector<Entry> entries;
    for (int k : Points(12))
        for (const char* error : errors)
            entries.push_back({k, error});
    const auto outcomes = RunAll<Entry>(
        entries,
        [this](Rig& rig, const Entry& entry) {
            Outcome outcome;
            const QString fault = QStringLiteral("fail:any:%1:%2").arg(entry.point).arg(entry.error);
            const RunResult run = RunWithError(rig, outcome, entry.point, fault);
            for (std::string& p : rig.LostOrAltered())
                outcome.problems.push_back("after the error: " + p);
            const bool done = rig.Undone().empty();
            outcome.hit = !done;
            if (!done && !rig.ReportsError(run, entry.error))
                outcome.problems.push_back("work left undone (" + Join(rig.Undone()) +
                                           ") and no error reported:\n" + run.out.right(3000).toStdString());
            // A sent message whose file could not be removed (or moved to
            // Backup) stays as a file; its entry goes and the failure is
            // reported above, so it is never sent again.
            const std::string kind = KindAt(entry.point);
            FinishAfterStop(rig, outcome, kind == "unlink" || kind == "rename");
            return outcome;
        },
        [this](const Entry& e) { return std::string(e.error) + " at " + Describe(e.point); });
    Record(Summary("injected errors (EIO, ENOSPC, EXDEV)", outcomes) + " - 'hit' = work left for the next run");
}

// A failed rename of a part file to its own name while the session's record
// is applied, or a failed close of a part file, stops the download before the
// server is told anything: the run says so, every message is still on the
// server, and a clean run delivers them all. Each rename of the commit is a
// row; the closes of the first, a middle and the last message.
TEST_F(CrashMatrix, FailedRenameOrCloseOfAPartFileDeletesNothing)
{
    struct Entry {
        const char* call;
        int nth;
    };
    std::vector<Entry> entries;
    for (int n : partRenames)
        entries.push_back({"rename", n});
    for (std::size_t i : {std::size_t(0), partCloses.size() / 2, partCloses.size() - 1})
        entries.push_back({"close", partCloses[i]});
    const auto outcomes = RunAll<Entry>(
        entries,
        [](Rig& rig, const Entry& entry) {
            Outcome outcome;
            const RunResult run =
                RunWithError(rig, outcome, entry.nth, QStringLiteral("fail:%1:%2:EIO").arg(entry.call).arg(entry.nth));
            outcome.hit = rig.ReportsError(run, "EIO");
            if (!outcome.hit)
                outcome.problems.push_back("no error reported:\n" + run.out.right(3000).toStdString());
            if (const int left = rig.dovecot.messageCount(); left != int(Originals().size()))
                outcome.problems.push_back(std::to_string(left) + " messages left on the server: the server "
                                           "was told to delete some after the failure");
            for (std::string& p : rig.LostOrAltered())
                outcome.problems.push_back("after the error: " + p);
            FinishAfterStop(rig, outcome);
            return outcome;
        },
        [](const Entry& e) { return "EIO at " + std::string(e.call) + " " + std::to_string(e.nth); });
    Record(Summary("failed renames and closes of part files", outcomes));
}

}  // namespace
}  // namespace fervane::crash
