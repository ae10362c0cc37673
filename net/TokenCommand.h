#pragma once

// Runs the user's token command (an OAuth2 helper) and takes its standard
// output as the access token. The command line is split into words (quotes
// and backslashes as a shell would, nothing expanded) and run without a shell,
// with no input; it is killed when it takes longer than the limit.

#include <string>
#include <vector>

namespace fervane::net {

struct TTokenResult {
    bool Ok = false;
    std::string Token;  // the first line of the output, blanks trimmed
    std::string Error;  // why there is none (never the output itself)
};

inline constexpr int TokenCommandSeconds = 30;

// The words of a command line: blanks separate words; '...' keeps its text as
// it stands, "..." too except that \" and \\ stand for " and \; a backslash
// outside quotes takes the next character as it is. Nothing is expanded.
// False when a quote is not closed.
bool SplitCommandLine(const std::string& commandLine, std::vector<std::string>& words);

TTokenResult RunTokenCommand(const std::string& commandLine, int timeoutMs = TokenCommandSeconds * 1000);

}  // namespace fervane::net
