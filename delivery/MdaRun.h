#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One run of a local delivery program: its command line made into words
// once, the sender and the destination put into those words, the stored
// message streamed to its standard input with LF line ends, and its end
// awaited with the event loop running, within a time limit.
namespace fervane::delivery {

// How a run ended.
enum class TMdaEnd {
    Exited,       // it ended by itself; ExitCode is its status
    Signalled,    // ended by a signal it did not get from us; ExitCode is the signal
    NotStarted,   // not found, not executable
    TimedOut,     // still running at the limit: stopped (SIGTERM, then SIGKILL)
    InputFailed,  // the stored message could not be read: stopped before its end
    Stopped,      // the user stopped the cycle: stopped
};

struct TMdaResult {
    TMdaEnd End = TMdaEnd::NotStarted;
    int ExitCode = -1;
    // Its first lines of output (standard output and error as they came),
    // control characters replaced, blank lines left out.
    std::vector<std::string> Output;
    bool OutputCut = false;  // it wrote more than Output holds
    std::string Error;       // NotStarted, InputFailed: why
};

inline constexpr int kMdaExitTempFail = 75;       // EX_TEMPFAIL: try again later
inline constexpr std::size_t kMdaOutputBytes = 4096;  // of its output, at most this much is kept
inline constexpr std::size_t kMdaOutputLines = 20;
inline constexpr int kMdaGraceMs = 2000;  // from SIGTERM to SIGKILL

// Runs `words` (the program, then its arguments; no shell) in the home
// folder with the user's environment, `file` on its standard input with each
// CR LF made LF (read and written in pieces, never held whole). Returns once
// it has ended; every wait goes through the event loop. `stopped`, asked
// whenever an event came, ends the run early.
TMdaResult RunMda(const std::vector<std::string>& words, const std::string& file, int timeoutMs,
                  const std::function<bool()>& stopped);

// The words of a command with %F (the sender), %T (the destination) and %%
// (a percent sign) replaced inside each word: a value never splits a word
// nor is read as anything but text. Any other % stays as it is.
std::vector<std::string> ExpandMdaWords(const std::vector<std::string>& words, std::string_view sender,
                                        std::string_view destination);
// Whether some word holds %<field> ('F', 'T'): with %T the program runs once
// per destination.
bool NamesField(const std::vector<std::string>& words, char field);

// Empty when `sender` may be given as %F; else why not: a blank or a control
// character in it, or a first "-" (it could pass for an option).
std::string SenderProblem(std::string_view sender);

// The program a command line runs (its first word), for the log lines.
std::string MdaProgramName(const std::string& commandLine);

}  // namespace fervane::delivery
