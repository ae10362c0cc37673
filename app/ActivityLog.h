#pragma once

#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fervane::host {
class TFStream;
}

namespace fervane::app {

// The lines of the log window, which the main window's read-only text view
// shows; the view follows it through the two signals (FollowLogLines).
class TLogLines : public QObject {
    Q_OBJECT
public:
    // Once more lines than this are held, the next text empties the store first.
    static constexpr int kMaxLines = 32000;

    // Appends the text as a new line; line breaks in it (CR LF, LF or CR) start
    // further lines, and a final break leaves an empty line after it.
    void Add(const std::string& text);
    void Clear();

    int Count() const { return int(FLines.size()); }
    const std::vector<std::string>& Lines() const { return FLines; }

signals:
    // The lines just added, joined by "\n".
    void linesAdded(const QString& lines);
    void cleared();

private:
    std::vector<std::string> FLines;
};

// The log window and the error log of the main window. What it needs to know
// of the rest of the program comes through the hooks, which the main window
// sets; unset hooks count as empty texts and an unchecked box.
class TActivityLog {
public:
    struct Hooks {
        std::function<std::string()> mailboxName;      // DisplayName of the mailbox at FBoxIndex
        std::function<std::string()> subject;          // Subject of the message being forwarded
        std::function<bool()> logErrorsChecked;        // "Log all errors to ERROR.LOG file"
        std::function<void()> uncheckLogErrors;        // the error log could not be opened
    };

    TActivityLog();
    ~TActivityLog();

    void SetHooks(Hooks hooks) { FHooks = std::move(hooks); }
    // Headless mode: every log-window line is also written to `echo` (stdout).
    // With `perTurn` the lines of one turn of the thread's event loop go out
    // together, when the loop wakes for its next turn or before it waits (and
    // when the log ends): one write a turn instead of one a line, and no line
    // waits longer than a turn. Without an event loop each line goes at once.
    void SetEcho(std::FILE* echo, bool perTurn = false);
    // Writes the lines held for the echo now.
    void FlushEcho();
    // Without a window to show them the lines need not be kept (a long run
    // would hold thousands): they are only echoed then.
    void KeepLines(bool keep) { FKeep = keep; }

    TLogLines& memLog() { return FLines; }

    // One log-window line, the time stamp in front of a non-empty text.
    void AddToLog(const std::string& text);
    void ClearLogWindow();

    void OpenErrorLog();
    // One error-log entry naming the mailbox (and, with `withSubject`, the
    // message's subject). Dropped when the error log cannot be opened.
    void LogError(const std::string& text, bool withSubject);
    // Frees the error log (the window closes); the next entry opens it again.
    void CloseErrorLog();

    // Clear LOG Window.
    void mitClWindowClick();
    // Clear Error LOG File: only while the box is checked; a missing file is fine.
    void mitClFileClick();

    static std::string ErrorLogPath();

    std::unique_ptr<host::TFStream> FErrorLog;

private:
    TLogLines FLines;
    Hooks FHooks;
    std::FILE* FEcho = nullptr;
    bool FEchoPerTurn = false;
    bool FFollowsLoop = false;  // the echo is written at the loop's turns
    std::string FEchoHeld;      // lines of this turn, not yet written
    bool FKeep = true;
};

}  // namespace fervane::app
