/*
 * Runs the mail program as a child process against a local POP3 and SMTP server and compares what
 * is left afterwards with a fixed set of generated messages. A round begins with Rig::NewRound,
 * which needs both servers running because their ports go into the configuration it writes.
 * RunProgram then makes the faulty run, LostOrAltered judges it, FinishCleanly runs the program
 * again without a fault, and CleanRunProblems judges the end state. The checks read the
 * configuration and the home folder afresh at each call. Messages are recognised by their complete
 * bytes through WhichOriginal, so one changed byte makes a message count as altered.
 */
#include "tests/crash/CrashRig.h"

#include "support/host/IniDocument.h"
#include "tests/fixtures/ProgramRun.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <map>
#include <random>

namespace fervane::crash {
namespace {

// Written into the configuration by NewRound and expected again by IniProblems; kUser is also half
// of the section name, and kTo is the one recipient CleanRunProblems accepts.
constexpr const char* kUser = "fervane";
constexpr const char* kTo = "dest@crash.test";

// A file that cannot be opened reads as empty. WhichOriginal turns that into -1, since even the
// smallest original has headers, so a missing message file is reported and not skipped.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files the waiting list of `section` names: its entries, the relative
// ones (all that the program writes) taken in the program home.
std::vector<std::string> ListedFiles(const QString& home, const host::IniDocument& doc, const std::string& section)
{
    // An empty entry stays empty instead of becoming the home folder's path, so LostOrAltered
    // still reports it as missing.
    std::vector<std::string> files = doc.ReadNumberedList(section, "Message");
    for (std::string& file : files)
        if (!file.empty() && file.front() != '/')
            file = home.toStdString() + "/" + file;
    return files;
}

// A body of about `size` bytes: lines of varying length, some starting with a
// dot (stuffed on both legs), a few of 998 characters, some 8-bit text.
QByteArray Body(std::size_t size, unsigned seed)
{
    // The seed alone fixes the sequence, and the raw generator is used with % instead of a library
    // distribution, so the same size and seed give the same body in every process.
    std::mt19937 random(seed);
    QByteArray body;
    int line = 0;
    while (std::size_t(body.size()) < size) {
        ++line;
        QByteArray text;
        if (line % 17 == 0)
            text = ".";
        if (line % 29 == 0)
            text += "..";
        if (line % 23 == 0)
            text += "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac ";
        // Every 50th line has 998 characters, which with CR LF makes the 1000 bytes SMTP allows
        // for a text line; the others get 0 to 99. A prefix from above counts towards the length,
        // but is kept whole when it is already longer.
        const std::size_t length = line % 50 == 0 ? 998 : random() % 100;
        // Gives '!' to '~' only, so no blank, CR or LF can slip in and shift the line structure.
        while (std::size_t(text.size()) < length)
            text += char('!' + random() % 94);
        text += '\n';
        // Cuts the last line to the room that is left: with 30 bytes missing and a line of 80,
        // only 30 are added. The cut may fall inside a multi-byte character.
        body += text.left(qsizetype(std::min<std::size_t>(size - std::size_t(body.size()), std::size_t(text.size()))));
    }
    // A cut line has lost its line end, so it gets one here; the body is then one byte longer than
    // `size`. Size 0 never enters the loop and stays empty.
    if (!body.isEmpty() && !body.endsWith('\n'))
        body += '\n';
    return body;
}

// Index of the original whose stored form is `bytes`, or -1.
int WhichOriginal(const QByteArray& bytes)
{
    // Built at the first call and only read afterwards. Initialisation of a function static is
    // thread-safe, which matters because OnEveryRig runs its checks on several threads. The keys
    // are in CR LF form, so callers must convert LF text with CrLf first.
    static const std::map<QByteArray, int> byContent = [] {
        std::map<QByteArray, int> m;
        for (std::size_t i = 0; i < Originals().size(); ++i)
            m[CrLf(Originals()[i])] = int(i);
        return m;
    }();
    const auto found = byContent.find(bytes);
    return found == byContent.end() ? -1 : found->second;
}

}  // namespace

RunResult RunProgram(const QString& home, const QString& fault, int killAfterMs, int limitMs, const QString& record)
{
    RunResult result;
    QProcess process;
    QProcessEnvironment env = testing::ProgramEnvironment(home);
    // Both variables are removed when not asked for, so that a value already in the environment
    // cannot bring a fault or a recording into a clean run.
    if (fault.isEmpty())
        env.remove(QStringLiteral("FERVANE_FAULT"));
    else
        env.insert(QStringLiteral("FERVANE_FAULT"), fault);
    if (record.isEmpty())
        env.remove(QStringLiteral("FERVANE_RECORD"));
    else
        env.insert(QStringLiteral("FERVANE_RECORD"), record);
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    // FERVANE_TEST_PROGRAM names a copy of the program for long runs, so a
    // rebuild meanwhile cannot change it under them.
    const QString program = qEnvironmentVariableIsEmpty("FERVANE_TEST_PROGRAM")
                                ? QStringLiteral(FERVANE_TEST_BINARY)
                                : qEnvironmentVariable("FERVANE_TEST_PROGRAM");
    process.start(program,
                  {QStringLiteral("--headless"), QStringLiteral("--home"), home, QStringLiteral("deliver_once")});
    // The result keeps its defaults here, not ended and exit code -1, which FinishCleanly counts
    // as a run that went wrong.
    if (!process.waitForStarted(10000))
        return result;
    bool ended = true;
    // A negative delay skips the kill. The state is checked because waitForFinished also returns
    // false for a process that is already gone; processId() is then 0, and kill(0, SIGKILL) would
    // hit the test's own process group.
    if (killAfterMs >= 0 && !process.waitForFinished(killAfterMs) && process.state() != QProcess::NotRunning)
        ::kill(pid_t(process.processId()), SIGKILL);
    if (!process.waitForFinished(limitMs)) {
        ended = false;
        process.kill();
        process.waitForFinished(5000);
    }
    result.ended = ended;
    result.ms = clock.elapsed();
    // Any death by a signal counts as killed: the timed SIGKILL, the kill at the limit, or a crash
    // of the program itself.
    result.killed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

std::vector<std::string> ReadTrace(const QString& path)
{
    std::vector<std::string> calls;
    for (const QByteArray& line : ReadAll(path).split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        // Drops the number before the first blank, so "12 rename a b" becomes "rename a b". The
        // empty piece after the last line end has no blank and is skipped, and a missing file
        // gives an empty list.
        if (blank > 0)
            calls.push_back(line.mid(blank + 1).toStdString());
    }
    return calls;
}

const std::vector<QByteArray>& Originals()
{
    static const std::vector<QByteArray> messages = [] {
        // Body sizes without the headers. They ascend, so a small messageCount selects the small
        // messages.
        const std::size_t sizes[] = {0,       1,       10,      100,     500,     1000,     2000,
                                     4000,    8000,    16000,   32000,   64000,   100000,   200000,
                                     400000,  700000,  1000000, 1500000, 2000000, 3000000};
        std::vector<QByteArray> out;
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            // Numbers start at 1 while indexes start at 0; the problem texts add 1 in the same
            // way, so "message 3" there is "Crash message 3" here. The number also keeps the
            // messages distinct, which WhichOriginal needs for its map.
            const QByteArray n = QByteArray::number(qulonglong(i + 1));
            QByteArray m = "From: Sender " + n + " <sender" + n + "@example.test>\n"
                           "To: fervane@example.test\n"
                           "Subject: Crash message " + n + "\n"
                           "Message-ID: <crash-" + n + "@example.test>\n"
                           "Date: Tue, 22 Dec 2026 08:00:00 +0100\n"
                           "\n";
            m += Body(sizes[i], unsigned(i + 1));
            out.push_back(m);
        }
        return out;
    }();
    return messages;
}

// Expects bare LF line ends. Text that already has CR LF would get a second CR and no longer match
// an original, so it must be applied once only.
QByteArray CrLf(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.count('\n'));
    for (char c : bytes) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

void Rig::NewRound(bool backup, const QString& home, const std::vector<QByteArray>* messages)
{
    backup_ = backup;
    // Deletes the previous round's temporary home with all its files, so anything wanted from that
    // round has to be read before. A home named by the caller is not emptied; only its
    // configuration is overwritten.
    dir_.reset();
    if (home.isEmpty()) {
        dir_ = std::make_unique<QTemporaryDir>();
        home_ = dir_->path();
    } else {
        home_ = home;
        QDir().mkpath(home_);
    }
    // IniProblems expects three of the main options and three of the mailbox settings back
    // unchanged, so a change to one of those has to be made in both places.
    std::string text = "[Main Options]\n"
                       "Delivery interval=5\n"
                       "SMTP Server=127.0.0.1\n"
                       "SMTP Port=" + std::to_string(sink.port()) + "\n"
                       "SMTP Timeout=30\n"
                       "Warn Postmaster=0\n"
                       "Backup Messages=" + std::string(backup ? "1" : "0") + "\n"
                       "Send As Attachment=0\n"
                       "Log Errors To File=1\n"
                       "Prevent Large Messages=0\n"
                       "Keep Undelivered=0\n"
                       "Send immediately=1\n"
                       "\n[" + Section().toStdString() + "]\n"
                       "POP3 Server=127.0.0.1\n"
                       "POP3 Port=" + std::to_string(dovecot.port()) + "\n"
                       "POP3 Timeout=30\n"
                       "User ID=" + kUser + "\n"
                       "User Password=" + dovecot.password().toStdString() + "\n"
                       "Leave Messages On Server=" + std::string(leaveOnServer ? "1" : "0") + "\n"
                       "Use LOG file=1\n"
                       "To Address 0=" + kTo + "\n";
    QFile config(home_ + QStringLiteral("/fervane.ini"));
    if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        config.write(QByteArray::fromStdString(text));
    config.close();

    // The server gets the originals again (the previous round took them).
    QDir maildir(dovecot.maildir());
    // Both "new" and "cur" have to be emptied, because a Maildir message moves from the first to
    // the second once the server has seen it; one left over would be delivered again as a
    // duplicate.
    for (const char* sub : {"new", "cur", "tmp"}) {
        QDir part(maildir.filePath(QString::fromLatin1(sub)));
        for (const QString& name : part.entryList(QDir::Files))
            part.remove(name);
    }
    const std::vector<QByteArray> first(Originals().begin(), Originals().begin() + qsizetype(Count()));
    // The checks know only Originals(). With messages of the caller's own, Undone keeps reporting
    // originals as not sent and LostOrAltered calls the messages foreign, so such a test has to
    // compare the contents itself.
    for (const QByteArray& m : messages ? *messages : first)
        dovecot.addMessage(m);
    QDir store(sink.folder());
    for (const QString& name : store.entryList(QDir::Files))
        store.remove(name);
}

std::size_t Rig::Count() const
{
    // With 20 originals, 5 gives 5, while 0 and 50 both give 20. It is worked out anew at each
    // call, so messageCount must not change between NewRound and the checks of that round.
    return messageCount > 0 ? std::min(messageCount, Originals().size()) : Originals().size();
}

QString Rig::Section() const
{
    // NewRound writes the mailbox under this name and the checks look it up by the same one; the
    // address part equals the "POP3 Server" value.
    return QString::fromLatin1(kUser) + QStringLiteral(" - 127.0.0.1");
}

std::vector<std::string> Rig::IniProblems() const
{
    std::vector<std::string> problems;
    const QByteArray text = ReadAll(home_ + QStringLiteral("/fervane.ini"));
    const host::IniDocument doc = host::IniDocument::Parse(text.toStdString());
    const std::string section = Section().toStdString();
    const std::pair<std::string, std::string> expected[] = {
        {"SMTP Port", std::to_string(sink.port())},
        {"Send immediately", "1"},
        {"Backup Messages", backup_ ? "1" : "0"},
    };
    // The default differs from every expected value, so a key that vanished is reported like one
    // that changed.
    for (const auto& [key, value] : expected)
        if (doc.ReadString("Main Options", key, "<missing>") != value)
            problems.push_back("fervane.ini: Main Options/" + key + " is \"" +
                               doc.ReadString("Main Options", key, "<missing>") + "\"");
    if (doc.ReadString(section, "POP3 Port", "") != std::to_string(dovecot.port()) ||
        doc.ReadString(section, "User ID", "") != kUser || doc.ReadString(section, "To Address 0", "") != kTo)
        problems.push_back("fervane.ini: the mailbox section lost its settings");
    for (const std::string& file : doc.ReadNumberedList(section, "Message"))
        if (file.empty())
            problems.push_back("fervane.ini: an empty entry in the waiting list");
    return problems;
}

std::vector<std::string> Rig::LostOrAltered() const
{
    std::vector<std::string> problems;
    // Counts the places where each message was found: server, waiting list, SMTP server. More than
    // one is fine, as a stop can fall between a message's arrival in one place and its removal
    // from another; only 0 means lost.
    std::vector<int> found(Count(), 0);
    for (const QByteArray& m : dovecot.messages()) {
        const int i = WhichOriginal(CrLf(m));
        if (i < 0)
            problems.push_back("the server holds a message that is none of the originals");
        else if (std::size_t(i) < found.size())
            ++found[std::size_t(i)];
    }
    const host::IniDocument doc =
        host::IniDocument::Parse(ReadAll(home_ + QStringLiteral("/fervane.ini")).toStdString());
    for (const std::string& file : ListedFiles(home_, doc, Section().toStdString())) {
        const int i = WhichOriginal(ReadAll(QString::fromStdString(file)));
        // A damaged listed file is a problem even when the message is still on the server. An
        // original beyond Count() is recognised but not counted, as it does not belong to the
        // round.
        if (i < 0)
            problems.push_back("listed " + file + " is missing or not one of the originals");
        else if (std::size_t(i) < found.size())
            ++found[std::size_t(i)];
    }
    for (const testing::SmtpSink::Message& m : sink.messages()) {
        // Compared without CrLf, because the received data must already have CR LF line ends.
        const int i = WhichOriginal(QByteArray::fromStdString(m.data));
        if (i < 0)
            problems.push_back("the SMTP server got an altered message (" + m.name + ", " +
                               std::to_string(m.data.size()) + " bytes)");
        else if (std::size_t(i) < found.size())
            ++found[std::size_t(i)];
    }
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i] == 0)
            problems.push_back("message " + std::to_string(i + 1) +
                               " is neither on the server, nor stored and listed, nor sent");
    return problems;
}

std::vector<std::string> Rig::CleanRunProblems(int maxDuplicates, int* duplicates, int* keptFiles) const
{
    std::vector<std::string> problems = IniProblems();
    // With leaveOnServer the full number must still be there, so a message deleted against that
    // setting shows up too.
    if (const int left = dovecot.messageCount(); left != (leaveOnServer ? int(Count()) : 0))
        problems.push_back(std::to_string(left) + " messages on the server");
    const host::IniDocument doc =
        host::IniDocument::Parse(ReadAll(home_ + QStringLiteral("/fervane.ini")).toStdString());
    if (const auto waiting = doc.ReadNumberedList(Section().toStdString(), "Message"); !waiting.empty())
        problems.push_back(std::to_string(waiting.size()) + " messages still waiting, first " + waiting[0]);
    std::vector<int> count(Count(), 0);
    for (const testing::SmtpSink::Message& m : sink.messages()) {
        const int i = WhichOriginal(QByteArray::fromStdString(m.data));
        if (i < 0)
            problems.push_back("the SMTP server got an altered message (" + m.name + ", " +
                               std::to_string(m.data.size()) + " bytes)");
        else if (std::size_t(i) < count.size())
            ++count[std::size_t(i)];
        // The list must hold exactly the one address; a second recipient or a repeated one fails
        // as well.
        if (m.rcptTo != std::vector<std::string>{kTo})
            problems.push_back("message " + m.name + " went to other recipients");
    }
    // Counts copies beyond the first. Counts of 1, 3 and 0 give 2 extra and one lost message; the
    // lost one does not offset the extras.
    int extra = 0;
    for (std::size_t i = 0; i < count.size(); ++i) {
        if (count[i] == 0)
            problems.push_back("message " + std::to_string(i + 1) + " was lost");
        else
            extra += count[i] - 1;
    }
    if (duplicates)
        *duplicates = extra;
    if (extra > maxDuplicates)
        problems.push_back(std::to_string(extra) + " duplicates (at most " + std::to_string(maxDuplicates) + ")");
    // LeftBehind adds to `keptFiles` without resetting it, so the caller must start it at 0,
    // whereas `duplicates` is simply overwritten above.
    for (std::string& p : LeftBehind(home_, keptFiles))
        problems.push_back(p);
    return problems;
}

RunResult Rig::FinishCleanly(std::vector<std::string>& problems, int& runs) const
{
    RunResult clean;
    runs = 0;
    // Work still undone after the third run is not added to `problems`. `runs` is 3 both then and
    // when the third run finished the work, so the caller has to ask Undone or CleanRunProblems.
    while (runs < 3) {
        clean = RunProgram(Home(), QString());
        if (!clean.ended || clean.killed || clean.exitCode < 0 || clean.exitCode > 3) {
            problems.push_back("a clean run did not end well (exit " + std::to_string(clean.exitCode) +
                               "): " + clean.out.right(2000).toStdString());
            break;
        }
        ++runs;
        if (Undone().empty())
            break;
    }
    return clean;
}

std::vector<std::string> Rig::Undone() const
{
    std::vector<std::string> undone;
    // Messages meant to stay on the server are not unfinished work; in that mode one that was
    // never downloaded shows up only as "not sent" below.
    if (const int left = dovecot.messageCount(); left && !leaveOnServer)
        undone.push_back(std::to_string(left) + " on the server");
    const host::IniDocument doc =
        host::IniDocument::Parse(ReadAll(home_ + QStringLiteral("/fervane.ini")).toStdString());
    // The paths come back absolute, which the comparison below needs: the entry "Mailbox/a.eml"
    // becomes home + "/Mailbox/a.eml", the same text as built there for the file.
    const auto waiting = ListedFiles(home_, doc, Section().toStdString());
    if (!waiting.empty())
        undone.push_back(std::to_string(waiting.size()) + " waiting");
    int unlisted = 0;
    for (const QString& name : QDir(home_ + QStringLiteral("/Mailbox")).entryList(QDir::Files | QDir::Hidden)) {
        const std::string path = (home_ + QStringLiteral("/Mailbox/") + name).toStdString();
        unlisted += std::find(waiting.begin(), waiting.end(), path) == waiting.end();
    }
    if (unlisted)
        undone.push_back(std::to_string(unlisted) + " unlisted files in the Mailbox folder");
    std::vector<bool> sent(Count(), false);
    for (const testing::SmtpSink::Message& m : sink.messages())
        if (const int i = WhichOriginal(QByteArray::fromStdString(m.data)); i >= 0 && std::size_t(i) < sent.size())
            sent[std::size_t(i)] = true;
    if (const auto missing = std::count(sent.begin(), sent.end(), false))
        undone.push_back(std::to_string(missing) + " not sent");
    return undone;
}

bool Rig::ReportsError(const RunResult& run, const char* errorName) const
{
    const QByteArray log = ReadAll(home_ + QStringLiteral("/Log/error.log")).trimmed();
    // A log holding nothing but its heading counts as no error, and so does a missing log. The log
    // is read whole, not just what `run` added to it.
    if (!log.isEmpty() && log != "ERRORS :")
        return true;
    if (errorName) {
        // Any name other than the first two is looked up as EIO, so a further error needs its own
        // branch here. The match relies on the program printing the system's text for the error.
        const int number = std::strcmp(errorName, "ENOSPC") == 0 ? ENOSPC
                           : std::strcmp(errorName, "EXDEV") == 0 ? EXDEV
                                                                  : EIO;
        if (run.out.contains(std::strerror(number)) || run.err.contains(std::strerror(number)))
            return true;
    }
    return false;
}

std::vector<std::string> WaitingFiles(const QString& home, const std::string& section)
{
    return ListedFiles(home, host::IniDocument::Parse(ReadAll(home + QStringLiteral("/fervane.ini")).toStdString()),
                       section);
}

std::vector<std::string> LeftBehind(const QString& home, int* keptFiles)
{
    // Nothing but the listed messages in the Mailbox folder (none now), no
    // part file anywhere, no temporary of the configuration file.
    std::vector<std::string> problems;
    // Hidden files have to be included because the configuration's temporaries start with a dot;
    // System adds such things as broken links.
    QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(home).relativeFilePath(path);
        // The order of the branches matters: with `keptFiles`, "Mailbox/a.eml" is counted, but
        // "Mailbox/a.eml.part" falls through to the next branch as a problem. The waiting list is
        // not consulted, so files still listed would be reported too.
        if (keptFiles && relative.startsWith(QStringLiteral("Mailbox/")) && relative.endsWith(QStringLiteral(".eml")))
            ++*keptFiles;
        else if (relative.startsWith(QStringLiteral("Mailbox/")))
            problems.push_back("left in the Mailbox folder: " + relative.toStdString());
        else if (relative.endsWith(QStringLiteral(".part")) || relative.endsWith(QStringLiteral(".tmp")) ||
                 relative.endsWith(QStringLiteral(".journal")) ||
                 relative.startsWith(QStringLiteral(".fervane.ini.")))
            problems.push_back("left behind: " + relative.toStdString());
    }
    return problems;
}

bool Soak() { return qgetenv("FERVANE_SOAK") == "1"; }

int Workers()
{
    // Unset, zero, negative or non-numeric values fall through to the defaults; larger requests
    // are capped at 16 rigs.
    const int asked = qEnvironmentVariableIntValue("FERVANE_SOAK_JOBS");
    if (asked > 0)
        return std::min(asked, 16);
    return Soak() ? 6 : 2;
}

std::vector<int> RandomKillDelays(std::size_t count, qint64 fullRunMs)
{
    // Without a seed the value is 0 + 1, so runs repeat the same delays until FERVANE_SOAK_SEED is
    // changed.
    std::mt19937 random(unsigned(qEnvironmentVariableIntValue("FERVANE_SOAK_SEED") + 1));
    std::vector<int> delays(count);
    for (int& d : delays)
        d = int(random() % std::uint32_t(std::max<qint64>(1, fullRunMs + fullRunMs / 4)));
    return delays;
}

// Each entry starts with its own line break, so the text can follow directly after a heading, and
// an empty list adds nothing.
std::string Join(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += "\n  " + line;
    return all;
}

}  // namespace fervane::crash
