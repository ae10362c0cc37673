// The real program killed while it delivers waiting messages into an IMAP
// folder of a private Dovecot (SIGKILL at the N-th file call or socket send,
// or at a random time), then run again to the end: every message is in the
// folder once and whole, found by its Message-ID, with at most one duplicate
// per kill (a kill between the server's tagged OK and the store's record);
// after the kill each message is either still waiting, whole, or already in
// the folder; nothing is left waiting or behind at the end.
//
// Each round starts from the same program home: the messages fetched and
// waiting (made once per rig by a run whose IMAP server was unreachable), so
// that the killed run is all delivery. The quick sample kills at a few dozen
// calls; with FERVANE_SOAK=1 every call is a point, plus many random kills.
#include "tests/crash/CrashRig.h"
#include "tests/fixtures/ImapPeek.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

namespace fervane::crash {
namespace {

const QString kFolder = QStringLiteral("Delivered");
constexpr const char* kSection = "fervane - 127.0.0.1";

// The first ten originals (up to 16 KB of body) and one of 200 KB, whose
// literal goes out in several sends.
const std::vector<QByteArray>& Messages()
{
    static const std::vector<QByteArray> messages = [] {
        std::vector<QByteArray> out(Originals().begin(), Originals().begin() + 10);
        out.push_back(Originals()[13]);
        return out;
    }();
    return messages;
}

// Which of Messages() carries this Message-ID line, or -1.
int WhichMessage(const QByteArray& bytes)
{
    const qsizetype at = bytes.indexOf("\nMessage-ID: ");
    if (at < 0)
        return -1;
    const QByteArray id = bytes.mid(at + 1, bytes.indexOf('\n', at + 1) - at - 1).trimmed();
    for (std::size_t i = 0; i < Messages().size(); ++i)
        if (Messages()[i].contains(id + "\n"))
            return int(i);
    return -1;
}

quint16 UnusedPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One Dovecot serving the same account by POP3 and IMAP: the program fetches
// its INBOX and appends into kFolder.
class ImapRig {
public:
    testing::Dovecot dovecot;

    ImapRig() { dovecot.enableImap(); }

    // The home every round starts from: the messages fetched and waiting.
    bool Prepare(QString* error)
    {
        for (const QByteArray& m : Messages())
            dovecot.addMessage(m);
        WriteConfig(template_.path(), UnusedPort());
        const RunResult run = RunProgram(template_.path(), QString());
        const std::vector<std::string> waiting = WaitingFiles(template_.path(), kSection);
        const bool whole = std::all_of(waiting.begin(), waiting.end(), [](const std::string& file) {
            return WhichMessage(ReadFile(QString::fromStdString(file))) >= 0;
        });
        if (waiting.size() != Messages().size() || !whole || dovecot.messageCount() != 0) {
            *error = QStringLiteral("the messages are not waiting after a run without the IMAP server (exit %1):\n")
                         .arg(run.exitCode)
                     + QString::fromUtf8(run.out.right(3000) + run.err.right(2000))
                     + QDir(template_.filePath(QStringLiteral("Mailbox"))).entryList().join(QLatin1Char(' '));
            return false;
        }
        QDir(template_.filePath(QStringLiteral("Log"))).removeRecursively();
        WriteConfig(template_.path(), dovecot.imapPort(), ReadFile(template_.filePath(QStringLiteral("fervane.ini"))));
        return true;
    }

    // A fresh copy of the prepared home; the folder gone.
    void NewRound()
    {
        round_ = std::make_unique<QTemporaryDir>();
        QDirIterator it(template_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString to = round_->filePath(QDir(template_.path()).relativeFilePath(from));
            QDir().mkpath(QFileInfo(to).path());
            QFile::copy(from, to);
        }
        testing::ImapPeek peek;
        if (peek.open(dovecot.imapPort(), dovecot.user(), dovecot.password()))
            peek.command("DELETE " + kFolder.toUtf8());
    }
    QString Home() const { return round_->path(); }

    // After a kill: each message waiting and whole, or in the folder whole.
    // A listed file may be gone (removed after the server's OK, the list not
    // yet written): its message must then be in the folder.
    std::vector<std::string> LostOrAltered() const
    {
        std::vector<std::string> problems;
        std::vector<int> found = InFolder(problems);
        for (const std::string& file : WaitingFiles(Home(), kSection)) {
            if (!QFile::exists(QString::fromStdString(file)))
                continue;
            const QByteArray bytes = ReadFile(QString::fromStdString(file));
            const int i = WhichMessage(bytes);
            if (i < 0 || bytes != CrLf(Messages()[std::size_t(i)]))
                problems.push_back("listed " + file + " is altered (" + std::to_string(bytes.size()) + " bytes)");
            else
                ++found[std::size_t(i)];
        }
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i] == 0)
                problems.push_back("message " + std::to_string(i + 1) + " is neither waiting nor in the folder");
        return problems;
    }

    // After the clean runs: every message in the folder, at most
    // `maxDuplicates` extra copies; nothing waiting or left behind.
    std::vector<std::string> CleanRunProblems(int maxDuplicates, int* duplicates) const
    {
        std::vector<std::string> problems = LeftBehind(Home());
        if (const auto waiting = WaitingFiles(Home(), kSection); !waiting.empty())
            problems.push_back(std::to_string(waiting.size()) + " messages still waiting, first " + waiting[0]);
        int extra = 0;
        const std::vector<int> count = InFolder(problems);
        for (std::size_t i = 0; i < count.size(); ++i) {
            if (count[i] == 0)
                problems.push_back("message " + std::to_string(i + 1) + " was lost");
            else
                extra += count[i] - 1;
        }
        *duplicates = extra;
        if (extra > maxDuplicates)
            problems.push_back(std::to_string(extra) + " duplicates (at most " + std::to_string(maxDuplicates) + ")");
        return problems;
    }

    bool Done() const
    {
        std::vector<std::string> ignored;
        const std::vector<int> count = InFolder(ignored);
        return WaitingFiles(Home(), kSection).empty() && std::count(count.begin(), count.end(), 0) == 0;
    }

private:
    // How often each message is in the folder; altered or foreign ones are
    // problems.
    std::vector<int> InFolder(std::vector<std::string>& problems) const
    {
        std::vector<int> count(Messages().size(), 0);
        testing::ImapPeek peek;
        if (!peek.open(dovecot.imapPort(), dovecot.user(), dovecot.password())) {
            problems.push_back("no IMAP read-back: " + peek.error().toStdString());
            return count;
        }
        const QStringList folders = peek.folders();
        if (!folders.contains(kFolder))
            return count;
        const auto got = peek.messages(kFolder);
        if (!got) {
            problems.push_back("no IMAP read-back: " + peek.error().toStdString());
            return count;
        }
        for (const testing::ImapMessage& m : *got) {
            const int i = WhichMessage(m.bytes);
            if (i < 0 || m.bytes != CrLf(Messages()[std::size_t(i)]))
                problems.push_back("the folder holds an altered or foreign message (UID " + std::to_string(m.uid)
                                   + ", " + std::to_string(m.bytes.size()) + " bytes)");
            else
                ++count[std::size_t(i)];
        }
        return count;
    }

    // The configuration; `current` (the prepared home's file) keeps its
    // waiting list, only the IMAP port changes.
    void WriteConfig(const QString& home, quint16 imapPort, QByteArray current = {}) const
    {
        const QByteArray port = "IMAP Port=" + QByteArray::number(imapPort);
        if (current.isEmpty()) {
            current = "[Main Options]\nDelivery interval=5\nSMTP Server=127.0.0.1\nSMTP Port=25\nSMTP Timeout=30\n"
                      "Warn Postmaster=0\n"
                      "Log Errors To File=1\nSend immediately=1\n\n[" +
                      QByteArray(kSection) + "]\nPOP3 Server=127.0.0.1\nPOP3 Port=" +
                      QByteArray::number(dovecot.port()) + "\nPOP3 Timeout=30\nUser ID=" +
                      dovecot.user().toUtf8() + "\nUser Password=" + dovecot.password().toUtf8() +
                      "\nLeave Messages On Server=0\nUse LOG file=1\nDeliver To=IMAP\n"
                      "IMAP Server=127.0.0.1\nIMAP Security=None\nIMAP User=" + dovecot.user().toUtf8() +
                      "\nIMAP Password=" + dovecot.password().toUtf8() + "\nIMAP Folder=" + kFolder.toUtf8() +
                      "\n" + port + "\n";
        } else {
            const qsizetype at = current.indexOf("IMAP Port=");
            if (at >= 0)
                current.replace(at, current.indexOf('\n', at) - at, port);
        }
        QFile file(home + QStringLiteral("/fervane.ini"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(current);
    }

    QTemporaryDir template_;
    std::unique_ptr<QTemporaryDir> round_;
};

struct Outcome {
    bool hit = false;
    int duplicates = 0;
    int cleanRuns = 0;
    std::vector<std::string> problems;
};

class ImapKillLoop : public ::testing::Test {
protected:
    std::vector<std::unique_ptr<ImapRig>> rigs;
    std::vector<std::string> calls;  // of a whole delivery without faults
    qint64 fullRunMs = 0;

    void SetUp() override
    {
        for (int i = 0; i < Workers(); ++i) {
            rigs.push_back(std::make_unique<ImapRig>());
            FERVANE_START_DOVECOT(rigs.back()->dovecot);
            QString error;
            ASSERT_TRUE(rigs.back()->Prepare(&error)) << error.toStdString();
        }
        ImapRig& rig = *rigs[0];
        rig.NewRound();
        QTemporaryDir traceDir;
        const QString trace = traceDir.filePath(QStringLiteral("trace"));
        const RunResult run = RunProgram(rig.Home(), QStringLiteral("trace:") + trace);
        ASSERT_TRUE(run.ended && !run.killed && run.exitCode == 0) << run.out.toStdString() << run.err.toStdString();
        int duplicates = 0;
        ASSERT_EQ(Join(rig.CleanRunProblems(0, &duplicates)), "");
        calls = ReadTrace(trace);
        fullRunMs = run.ms;
        ASSERT_GT(calls.size(), Messages().size());
    }

    // After a kill: what must hold at once, then clean runs (at most three)
    // to the end and what must hold then.
    static void FinishAfterKill(ImapRig& rig, Outcome& outcome)
    {
        for (std::string& p : rig.LostOrAltered())
            outcome.problems.push_back("after the kill: " + p);
        RunResult clean;
        while (outcome.cleanRuns < 3) {
            clean = RunProgram(rig.Home(), QString());
            // Exit 2 is allowed: a key whose file went before the kill is
            // dropped with an error line.
            if (!clean.ended || clean.killed || clean.exitCode < 0 || clean.exitCode > 3) {
                outcome.problems.push_back("a clean run did not end well (exit " + std::to_string(clean.exitCode)
                                           + "):\n" + clean.out.right(2000).toStdString());
                return;
            }
            ++outcome.cleanRuns;
            if (rig.Done())
                break;
        }
        for (std::string& p : rig.CleanRunProblems(1, &outcome.duplicates))
            outcome.problems.push_back(p);
        if (!outcome.problems.empty())
            outcome.problems.push_back("the last clean run said:\n" + clean.out.right(1500).toStdString());
    }

    template <typename T>
    std::vector<Outcome> RunAll(const std::vector<T>& entries, const std::function<QString(const T&)>& fault,
                                const std::function<int(const T&)>& killAfterMs,
                                const std::function<std::string(const T&)>& describe)
    {
        const std::vector<Outcome> outcomes =
            OnEveryRig<Outcome>(rigs, entries.size(), [&](ImapRig& rig, std::size_t i) {
                Outcome outcome;
                rig.NewRound();
                const int after = killAfterMs(entries[i]);
                const RunResult run = RunProgram(rig.Home(), fault(entries[i]), after);
                outcome.hit = run.killed;
                // (A run that ended before its timed kill counts as not
                // ended in RunProgram's terms.)
                if (!run.ended && after < 0)
                    outcome.problems.push_back("the run did not end");
                FinishAfterKill(rig, outcome);
                return outcome;
            });
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_TRUE(outcomes[i].problems.empty()) << describe(entries[i]) << ":" << Join(outcomes[i].problems);
        return outcomes;
    }

    // Every call when soaking, else `count` spread over the run and the first
    // call of each kind.
    std::vector<int> Points(int count) const
    {
        const int total = int(calls.size());
        std::vector<int> points;
        for (int j = 0; j < (Soak() ? total : std::min(count, total)); ++j)
            points.push_back(Soak() ? j + 1 : 1 + int((long long)(total - 1) * j / std::max(1, count - 1)));
        std::map<std::string, int> first;
        for (int k = total; k >= 1; --k)
            first[calls[std::size_t(k - 1)]] = k;
        for (const auto& [kind, k] : first)
            points.push_back(k);
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        return points;
    }
};

void Record(const char* what, std::size_t calls, const std::vector<Outcome>& outcomes)
{
    int hit = 0, duplicates = 0, worst = 0, runs = 0;
    for (const Outcome& o : outcomes) {
        hit += o.hit;
        duplicates += o.duplicates;
        worst = std::max(worst, o.duplicates);
        runs = std::max(runs, o.cleanRuns);
    }
    const std::string line = std::string(what) + " over " + std::to_string(calls) + " calls of an IMAP delivery: "
                             + std::to_string(outcomes.size()) + " points, " + std::to_string(hit) + " hit, "
                             + std::to_string(duplicates) + " duplicates (at most " + std::to_string(worst)
                             + " per point), at most " + std::to_string(runs) + " clean runs to finish";
    std::printf("RESULT %s\n", line.c_str());
    ::testing::Test::RecordProperty("result", line);
}

TEST_F(ImapKillLoop, KilledAtAnyCallLosesNothing)
{
    const std::vector<int> points = Points(24);
    const auto outcomes = RunAll<int>(
        points, [](const int& k) { return QStringLiteral("kill:any:%1").arg(k); }, [](const int&) { return -1; },
        [this](const int& k) { return "kill at call " + std::to_string(k) + " (" + calls[std::size_t(k - 1)] + ")"; });
    Record("kill loop", calls.size(), outcomes);
}

TEST_F(ImapKillLoop, KilledAtRandomTimesLosesNothing)
{
    const std::vector<int> delays = RandomKillDelays(Soak() ? 100 : 4, fullRunMs);
    const auto outcomes = RunAll<int>(
        delays, [](const int&) { return QString(); }, [](const int& ms) { return ms; },
        [](const int& ms) { return "kill after " + std::to_string(ms) + " ms"; });
    Record("random kills", calls.size(), outcomes);
}

}  // namespace
}  // namespace fervane::crash
