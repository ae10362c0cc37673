// The real program delivering into a Maildir, killed (SIGKILL) or given an
// I/O error at a file call of its delivery, then run again to the end: every
// message in the Maildir whole, with LF line ends, at most one extra copy per
// stop, nothing in the Maildir's tmp/, nothing left in the store.
//
// The quick sample runs with the other tests; with FERVANE_SOAK=1 every call
// of the delivery is a point.
#include "tests/crash/CrashRig.h"

#include "support/host/IniDocument.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>

namespace fervane::crash {
namespace {

constexpr std::size_t kMessages = 8;

QString MaildirOf(const Rig& rig) { return rig.Home() + QStringLiteral("/Maildir"); }

// A new round whose mailbox delivers into a Maildir in its program home.
void NewMaildirRound(Rig& rig, bool backup)
{
    rig.NewRound(backup);
    QFile config(rig.Home() + QStringLiteral("/fervane.ini"));
    if (config.open(QIODevice::WriteOnly | QIODevice::Append))  // the mailbox's section is the last one
        config.write("Deliver To=Maildir\nMaildir Path=" + MaildirOf(rig).toUtf8() + "\n");
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<std::string> Waiting(const Rig& rig)
{
    const host::IniDocument doc = host::IniDocument::Parse(ReadAll(rig.Home() + QStringLiteral("/fervane.ini")).toStdString());
    return doc.ReadNumberedList(rig.Section().toStdString(), "Message");
}

// Files left in the Mailbox folder.
int Stored(const Rig& rig)
{
    return int(QDir(rig.Home() + QStringLiteral("/Mailbox")).entryList(QDir::Files | QDir::Hidden).size());
}

// Nothing left to do; `keptFiles`: a delivered message whose file could not
// be removed may stay (reported, its key gone, never delivered again).
bool Done(const Rig& rig, bool keptFiles)
{
    return rig.dovecot.messageCount() == 0 && Waiting(rig).empty() && (keptFiles || Stored(rig) == 0);
}

// What must hold once the clean runs are over.
std::vector<std::string> Problems(const Rig& rig, int* duplicates, bool killed, bool keptFiles)
{
    std::vector<std::string> problems = rig.IniProblems();
    if (const int left = rig.dovecot.messageCount())
        problems.push_back(std::to_string(left) + " messages on the server");
    if (const auto waiting = Waiting(rig); !waiting.empty())
        problems.push_back(std::to_string(waiting.size()) + " messages still waiting, first " + waiting[0]);
    std::map<QByteArray, std::size_t> byContent;
    for (std::size_t i = 0; i < kMessages; ++i)
        byContent[Originals()[i]] = i;  // LF line ends, as the Maildir holds them
    std::vector<int> count(kMessages, 0);
    const QString maildir = MaildirOf(rig);
    for (const char* sub : {"/new", "/cur"}) {
        QDir folder(maildir + QString::fromLatin1(sub));
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
            const auto found = byContent.find(ReadAll(folder.filePath(name)));
            if (found == byContent.end())
                problems.push_back("an altered message in the Maildir: " + name.toStdString());
            else
                ++count[found->second];
        }
    }
    // A kill while a message is written leaves its part in tmp/, as the
    // Maildir rules allow (readers remove such files after 36 hours); a
    // failure removes it.
    if (const auto left = QDir(maildir + QStringLiteral("/tmp")).entryList(QDir::Files | QDir::Hidden).size();
        left > (killed ? 1 : 0))
        problems.push_back(std::to_string(left) + " files left in the Maildir's tmp/");
    *duplicates = 0;
    for (std::size_t i = 0; i < count.size(); ++i) {
        if (count[i] == 0)
            problems.push_back("message " + std::to_string(i + 1) + " was lost");
        else
            *duplicates += count[i] - 1;
    }
    if (*duplicates > 1)
        problems.push_back(std::to_string(*duplicates) + " duplicates (at most 1)");
    QDirIterator it(rig.Home(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(rig.Home()).relativeFilePath(it.next());
        if ((relative.startsWith(QStringLiteral("Mailbox/")) && !(keptFiles && relative.endsWith(QStringLiteral(".eml"))))
            || relative.endsWith(QStringLiteral(".part"))
            || relative.endsWith(QStringLiteral(".journal")) || relative.endsWith(QStringLiteral(".tmp")))
            problems.push_back("left behind: " + relative.toStdString());
    }
    return problems;
}

struct Outcome {
    bool hit = false;  // killed; with an error: the error was reported
    int duplicates = 0;
    std::vector<std::string> problems;
};

// Up to three clean runs until nothing is left, then the checks.
void Finish(const Rig& rig, Outcome& outcome, bool killed, bool keptFiles = false)
{
    for (std::string& p : rig.IniProblems())
        outcome.problems.push_back("after the stop: " + p);
    RunResult clean;
    for (int runs = 0; runs < 3 && !Done(rig, keptFiles); ++runs) {
        clean = RunProgram(rig.Home(), QString());
        if (!clean.ended || clean.killed || clean.exitCode < 0 || clean.exitCode > 3) {
            outcome.problems.push_back("a clean run did not end well: " + clean.out.right(2000).toStdString());
            return;
        }
    }
    for (std::string& p : Problems(rig, &outcome.duplicates, killed, keptFiles))
        outcome.problems.push_back(p);
    if (!outcome.problems.empty())
        outcome.problems.push_back("the last clean run said:\n" + clean.out.right(1500).toStdString());
}

class MaildirCrash : public ::testing::Test {
protected:
    std::vector<std::unique_ptr<Rig>> rigs;
    std::vector<int> points;          // calls of the delivery phase
    std::vector<std::string> calls;  // of a full run without faults

    void SetUp() override
    {
        for (int i = 0; i < Workers(); ++i) {
            rigs.push_back(std::make_unique<Rig>());
            rigs.back()->messageCount = kMessages;
            FERVANE_START_DOVECOT(rigs.back()->dovecot);
            FERVANE_START_SMTP_SINK(rigs.back()->sink);  // named in Main Options, never used
        }
        // A full run without faults; the delivery begins after the last
        // socket send (the POP3 session's QUIT: nothing else goes out).
        Rig& rig = *rigs[0];
        NewMaildirRound(rig, false);
        QTemporaryDir traceDir;
        const QString trace = traceDir.filePath(QStringLiteral("trace"));
        const RunResult run = RunProgram(rig.Home(), QStringLiteral("trace:") + trace);
        ASSERT_TRUE(run.ended && !run.killed && run.exitCode == 0) << run.out.toStdString();
        int duplicates = 0;
        ASSERT_EQ(Join(Problems(rig, &duplicates, false, false)), "");
        calls = ReadTrace(trace);
        const auto lastSend = std::find(calls.rbegin(), calls.rend(), "send");
        ASSERT_NE(lastSend, calls.rend());
        const int first = int(calls.rend() - lastSend) + 1, total = int(calls.size());
        ASSERT_GT(total - first, int(kMessages) * 6) << "the delivery makes too few calls to be it";
        const int step = Soak() ? 1 : std::max(1, (total - first) / 24);
        std::map<std::string, int> firstOfKind;
        for (int k = total; k >= first; --k)
            firstOfKind[calls[std::size_t(k - 1)]] = k;
        for (int k = first; k <= total; k += step)
            points.push_back(k);
        for (const auto& [kind, k] : firstOfKind)
            if (std::find(points.begin(), points.end(), k) == points.end())
                points.push_back(k);
    }

    void RunAll(const char* what, const char* hitWord, const std::function<Outcome(Rig&, int)>& point)
    {
        const std::vector<Outcome> outcomes =
            OnEveryRig<Outcome>(rigs, points.size(), [&](Rig& rig, std::size_t i) { return point(rig, points[i]); });
        int hit = 0, duplicates = 0, failed = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_TRUE(outcomes[i].problems.empty()) << what << " at call " << points[i] << ":"
                                                      << Join(outcomes[i].problems);
            hit += outcomes[i].hit;
            duplicates += outcomes[i].duplicates;
            failed += !outcomes[i].problems.empty();
        }
        std::printf("RESULT %s: %zu points over calls %d to %zu, %d %s, %d failed, %d duplicates\n", what,
                    points.size(), points.front(), calls.size(), hit, hitWord, failed, duplicates);
    }
};

TEST_F(MaildirCrash, KilledAtAnyCallOfTheDeliveryLosesNothing)
{
    RunAll("Maildir delivery killed", "killed", [](Rig& rig, int k) {
        Outcome outcome;
        NewMaildirRound(rig, k % 2 == 1);
        const RunResult run = RunProgram(rig.Home(), QStringLiteral("kill:any:%1").arg(k));
        outcome.hit = run.killed;
        if (!run.ended)
            outcome.problems.push_back("the run did not end");
        Finish(rig, outcome, true);
        return outcome;
    });
}

// A full disk or an I/O error at one call: the run ends by itself, says so
// whenever a message is left waiting, and the next run delivers it.
TEST_F(MaildirCrash, FailedCallOfTheDeliveryIsReportedAndMended)
{
    RunAll("Maildir delivery with an error", "reported", [this](Rig& rig, int k) {
        Outcome outcome;
        const char* error = k % 4 < 2 ? "ENOSPC" : "EIO";
        NewMaildirRound(rig, k % 2 == 1);
        const RunResult run = RunProgram(rig.Home(), QStringLiteral("fail:any:%1:%2").arg(k).arg(error));
        if (!run.ended || run.killed)
            outcome.problems.push_back("the run with the error did not end by itself");
        // A failed removal (or move into Backup) of a delivered message's
        // file leaves the file, reported; its key goes.
        const std::string& kind = calls[std::size_t(k - 1)];
        const bool keptFiles = kind == "unlink" || kind == "rename";
        outcome.hit = rig.ReportsError(run, error);
        if (!Done(rig, false) && !outcome.hit)
            outcome.problems.push_back("work left undone and no error reported:\n" + run.out.right(3000).toStdString());
        Finish(rig, outcome, false, keptFiles);
        return outcome;
    });
}

}  // namespace
}  // namespace fervane::crash
