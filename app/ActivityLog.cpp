/*
 * Keeps the log window's lines in memory, copies them to an optional stdio stream and appends
 * error entries to a file. AddToLog cleans and stamps a text, stores it in TLogLines, whose
 * signals report the change, and queues it in FEchoHeld until FlushEcho writes it. LogError builds
 * a whole entry and opens the file on demand, so a closed error log comes back with the next
 * entry.
 */
#include "app/ActivityLog.h"

#include "app/RConsts.h"
#include "store/LogFile.h"
#include "store/MessageStore.h"
#include "support/host/DateTime.h"
#include "support/host/FStream.h"
#include "support/host/Files.h"
#include "support/host/LogText.h"

#include <QAbstractEventDispatcher>
#include <QThread>


namespace fervane::app {
namespace {

// CR LF counts as one break, a lone CR or LF as one each: "a\r\nb\n" gives "a", "b" and "". What
// follows the last break is pushed even when empty, so the result has at least one line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

}  // namespace

void TLogLines::Add(const std::string& text)
{
    // Tested before the append: 32000 held lines stay, 32001 are dropped, and a text of many lines
    // can still take the count past the limit.
    if (Count() > kMaxLines)
        Clear();
    std::vector<std::string> added = SplitLines(text);
    QString joined;
    for (size_t i = 0; i < added.size(); ++i) {
        if (i > 0)
            joined += u'\n';
        joined += QString::fromStdString(added[i]);
    }
    // The strings are moved out here, so the joined text has to be complete by now.
    FLines.insert(FLines.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    emit linesAdded(joined);
}

void TLogLines::Clear()
{
    FLines.clear();
    emit cleared();
}

TActivityLog::TActivityLog() = default;

TActivityLog::~TActivityLog()
{
    FlushEcho();
}

void TActivityLog::SetEcho(std::FILE* echo, bool perTurn)
{
    // Held lines belong to the stream set before, so they go out before FEcho changes.
    FlushEcho();
    FEcho = echo;
    FEchoPerTurn = perTurn;
    if (!perTurn || FFollowsLoop)
        return;
    // The window's lines object lives as long as the log: the connections
    // end with it.
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(FLines.thread())) {
        QObject::connect(loop, &QAbstractEventDispatcher::awake, &FLines, [this] { FlushEcho(); });
        QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, &FLines, [this] { FlushEcho(); });
        FFollowsLoop = true;
    }
}

void TActivityLog::FlushEcho()
{
    if (FEchoHeld.empty() || !FEcho)
        return;
    std::fwrite(FEchoHeld.data(), 1, FEchoHeld.size(), FEcho);
    std::fflush(FEcho);
    FEchoHeld.clear();
}

void TActivityLog::AddToLog(const std::string& text)
{
    // One line each: only a final line break (which leaves an empty line
    // after it) is kept; outside text can neither add lines nor control codes.
    std::string_view body = text;
    std::string_view end;
    if (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
        const std::size_t cut = body.ends_with("\r\n") ? 2 : 1;
        end = body.substr(body.size() - cut);
        body.remove_suffix(cut);
    }
    std::string safe = host::LogSafe(body);
    safe += end;
    // A text that is only a line break is not empty here and gets a stamp; "" stays a bare empty
    // line.
    const std::string line = safe.empty() ? safe : host::TimeStamp() + safe;
    if (FKeep)
        FLines.Add(line);
    if (FEcho) {
        for (const std::string& part : SplitLines(line))
            (FEchoHeld += part) += '\n';
        // Lines are held only on the thread whose loop flushes them; otherwise this one goes out
        // now, behind those held earlier.
        if (!FEchoPerTurn || !FFollowsLoop || QThread::currentThread() != FLines.thread())
            FlushEcho();
    }
}

void TActivityLog::ClearLogWindow()
{
    FLines.Clear();
}

std::string TActivityLog::ErrorLogPath()
{
    return store::LogFolder() + kErrorLogName;
}

void TActivityLog::OpenErrorLog()
{
    store::OpenLogFile(FErrorLog, ErrorLogPath(), kErrorLogTitle);
    if (!FErrorLog && FHooks.uncheckLogErrors)
        FHooks.uncheckLogErrors();
}

void TActivityLog::LogError(const std::string& text, bool withSubject)
{
    if (!FErrorLog)
        OpenErrorLog();
    if (!FErrorLog)
        return;
    const std::string stamp = host::TimeStamp();
    // Counted in characters, not bytes, so that the text lines up under what follows the stamp: 20
    // characters give 20 spaces.
    const std::string indent(host::CharacterCount(stamp), ' ');
    const std::string mailbox = host::LogSafe(FHooks.mailboxName ? FHooks.mailboxName() : std::string());
    std::string entry = "\r\n";
    if (withSubject) {
        const std::string subject = host::LogSafe(FHooks.subject ? FHooks.subject() : std::string());
        entry += stamp + "Msg subject : \"" + subject + "\"\r\n";
        entry += "Mailbox [" + mailbox + "]\r\n";
    } else {
        entry += stamp + "Mailbox [" + mailbox + "]\r\n";
    }
    std::string_view body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.remove_suffix(1);
    entry += indent + host::LogSafe(body) + "\r\n";
    // One write per entry, so that entries of two writers never interleave.
    FErrorLog->Write(entry);
}

void TActivityLog::CloseErrorLog()
{
    FErrorLog.reset();
}

void TActivityLog::mitClWindowClick()
{
    ClearLogWindow();
}

void TActivityLog::mitClFileClick()
{
    if (!FHooks.logErrorsChecked || !FHooks.logErrorsChecked())
        return;
    // Closed first, so that no open stream goes on writing to the deleted file; the next LogError
    // opens the log anew.
    CloseErrorLog();
    host::DeleteFile(ErrorLogPath());
}

}  // namespace fervane::app
