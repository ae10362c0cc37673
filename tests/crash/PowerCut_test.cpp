// A power cut at any moment of a delivery: the program home is put back to a
// state the file system may leave (PowerCut.h: only what was fsynced or
// synced is sure to be there; anything else may or may not be), with the
// servers as they were at that moment, and the program is run again to the
// end. Then nothing the servers were told was handled (DELE and QUIT, or the
// 250 after the data) is missing or altered, the configuration file parses
// and keeps its settings right after the cut, at most one duplicate per cut,
// and no part file, record or temporary is left.
//
// The states: for each point just after a call that makes something durable
// (the durable order), exactly what is durable then; and at every call, a
// random choice among what is not durable yet. Each state
// comes from a run of its own killed at that point (the servers then hold
// exactly what they were told) and recorded (FERVANE_RECORD) up to it. Both
// modes: messages deleted on the server, and left there (known by their ids).
// The quick sample (one random state per call) runs with the other tests;
// FERVANE_SOAK=1 (`make soak`) takes eight random states per call.
#include "tests/crash/CrashRig.h"
#include "tests/crash/PowerCut.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace fervane::crash {
namespace {

constexpr std::size_t kMessages = 4;

// One state to check: a kill before call `point` (counted as FERVANE_FAULT
// counts), and `seed` > 0 for a random choice among what is not durable.
struct CutPoint {
    int point = 0;
    unsigned seed = 0;
};

struct CutOutcome {
    std::size_t pending = 0;  // writes and entries not durable at the cut
    int duplicates = 0;
    std::vector<std::string> problems;
};

void SetUpRound(Rig& rig, bool leave, bool backup)
{
    rig.messageCount = kMessages;
    rig.leaveOnServer = leave;
    rig.NewRound(backup);
}

// Clean runs until nothing is left, then the checks of a finished delivery.
void Finish(Rig& rig, CutOutcome& outcome)
{
    int runs = 0;
    const std::size_t failedBefore = outcome.problems.size();
    const RunResult clean = rig.FinishCleanly(outcome.problems, runs);
    if (outcome.problems.size() > failedBefore)
        return;
    const std::size_t before = outcome.problems.size();
    for (std::string& p : rig.CleanRunProblems(1, &outcome.duplicates))
        outcome.problems.push_back(p);
    if (outcome.problems.size() > before)
        outcome.problems.push_back("the last clean run said:\n" + clean.out.right(1500).toStdString());
}

class PowerCut : public ::testing::TestWithParam<bool> {
protected:
    std::vector<std::unique_ptr<Rig>> rigs;
    std::vector<std::string> calls;  // the trace of a full run (every counted call)

    bool Leave() const { return GetParam(); }

    void SetUp() override
    {
        for (int i = 0; i < Workers(); ++i) {
            rigs.push_back(std::make_unique<Rig>());
            FERVANE_START_DOVECOT(rigs.back()->dovecot);
            FERVANE_START_SMTP_SINK(rigs.back()->sink);
        }
        Rig& rig = *rigs[0];
        SetUpRound(rig, Leave(), false);
        QTemporaryDir dir;
        const RunResult run = RunProgram(rig.Home(), QStringLiteral("trace:") + dir.filePath(QStringLiteral("trace")),
                                         -1, 180000, dir.filePath(QStringLiteral("record")));
        ASSERT_TRUE(run.ended && !run.killed && run.exitCode == 0) << run.out.toStdString() << run.err.toStdString();
        ASSERT_EQ(Join(rig.CleanRunProblems(0)), "");
        calls = ReadTrace(dir.filePath(QStringLiteral("trace")));
        if (Soak())  // kept next to the results, to find a point in the run
            QFile::copy(dir.filePath(QStringLiteral("record")),
                        QStringLiteral("powercut-%1.record").arg(Leave() ? "leave" : "delete"));
        ASSERT_GT(calls.size(), 20u);
    }

    // Just after every fsync and syncfs of the full run, the durable state;
    // then at every call, a random state (eight in soak runs).
    std::vector<CutPoint> Points() const
    {
        std::vector<CutPoint> points;
        const int total = int(calls.size());
        for (int k = 1; k <= total; ++k)
            if (calls[std::size_t(k - 1)] == "fsync" || calls[std::size_t(k - 1)] == "syncfs")
                points.push_back({k + 1, 0});
        const int perPoint = Soak() ? 8 : 1;
        for (int k = 1; k <= total; ++k)
            for (int r = 0; r < perPoint; ++r)
                points.push_back({k, unsigned(k * perPoint + r)});
        return points;
    }

    CutOutcome Check(Rig& rig, const CutPoint& cut) const
    {
        CutOutcome outcome;
        SetUpRound(rig, Leave(), cut.point % 2 == 1);
        const FileTree before = ScanTree(rig.Home().toStdString());
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("record"));
        const RunResult run = RunProgram(rig.Home(), QStringLiteral("kill:any:%1").arg(cut.point), -1, 180000, record);
        if (!run.ended)
            outcome.problems.push_back("the recorded run did not end");
        const std::vector<RecordedCall> recorded = ReadRecord(record.toStdString());
        const PowerCutModel model(before, recorded);
        std::mt19937 random(cut.seed);
        outcome.pending = model.PendingAt(recorded.size());
        const FileTree state = model.StateAt(recorded.size(), cut.seed ? &random : nullptr);
        if (!Materialize(rig.Home().toStdString(), state))
            outcome.problems.push_back("the state could not be built");
        for (std::string& p : rig.IniProblems())
            outcome.problems.push_back("right after the cut: " + p);
        Finish(rig, outcome);
        return outcome;
    }
};

TEST_P(PowerCut, EveryStateFinishesWithNothingLost)
{
    const std::vector<CutPoint> points = Points();
    const std::vector<CutOutcome> outcomes =
        OnEveryRig<CutOutcome>(rigs, points.size(), [&](Rig& rig, std::size_t i) { return Check(rig, points[i]); });
    int failed = 0, duplicates = 0, durableOnly = 0;
    std::size_t pending = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const CutPoint& cut = points[i];
        durableOnly += cut.seed == 0;
        pending += outcomes[i].pending;
        duplicates += outcomes[i].duplicates;
        failed += !outcomes[i].problems.empty();
        EXPECT_TRUE(outcomes[i].problems.empty())
            << "power cut before call " << cut.point << " ("
            << (cut.point <= int(calls.size()) ? calls[std::size_t(cut.point - 1)] : std::string("end")) << "), "
            << (cut.seed ? "random state " + std::to_string(cut.seed) : std::string("durable state only"))
            << ", " << outcomes[i].pending << " not durable:" << Join(outcomes[i].problems);
    }
    char line[300];
    std::snprintf(line, sizeof line,
                  "power cuts (%s): %zu states over %zu calls (%d of the durable order, %zu random), %d failed, "
                  "%d duplicates, %zu writes and entries not durable at the cuts",
                  Leave() ? "leave on server" : "delete on server", points.size(), calls.size(), durableOnly,
                  points.size() - std::size_t(durableOnly), failed, duplicates, pending);
    std::printf("RESULT %s\n", line);
    RecordProperty("result", line);
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerCut, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return mode.param ? std::string("LeaveOnServer") : std::string("DeleteOnServer");
                         });

}  // namespace
}  // namespace fervane::crash
