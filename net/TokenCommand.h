#pragma once

// Runs one of the user's commands whose first line of output is a secret:
// the token command (an OAuth2 helper) gives the access token, a password
// command (a password manager) the password. The command line is split into
// words (quotes and backslashes as a shell would, nothing expanded) and run
// without a shell, with no input; it is killed when it takes longer than the
// limit.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fervane::net {

struct TTokenResult {
    bool Ok = false;
    std::string Token;  // the first line of the output (a token: blanks trimmed)
    std::string Error;  // why there is none (never the output itself)
};

// What the command gives. A token loses the blanks around it; a password is
// the first line as it stands (without its line end), since a blank may be
// part of it. The error texts name the command after it: "the token
// command ...", "the password command ...".
enum class TCommandOutput { Token, Password };

// Overwrites the characters of `secret`, then empties it.
void WipeSecret(std::string& secret);

inline constexpr int TokenCommandSeconds = 30;

// The words of a command line: blanks separate words; '...' keeps its text as
// it stands, "..." too except that \" and \\ stand for " and \; a backslash
// outside quotes takes the next character as it is. Nothing is expanded.
// False when a quote is not closed.
bool SplitCommandLine(const std::string& commandLine, std::vector<std::string>& words);

// One run of the token command at a time, without waiting: Start returns at
// once and the callback gets the result later from the event loop (never
// inside Start), exactly once, whatever the outcome: a token, a command line
// that does not split, a program that cannot be started, a failure, or a run
// past the limit (the process is killed). Cancel and the destructor kill a
// running command and drop its result: no callback then.
class TTokenCommand {
public:
    using TCallback = std::function<void(const TTokenResult&)>;

    explicit TTokenCommand(TCommandOutput output = TCommandOutput::Token);
    ~TTokenCommand();
    TTokenCommand(const TTokenCommand&) = delete;
    TTokenCommand& operator=(const TTokenCommand&) = delete;

    // False (and no callback) while an earlier run has not had its callback.
    bool Start(const std::string& commandLine, int timeoutMs, TCallback callback);
    void Cancel();
    bool Running() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

}  // namespace fervane::net
