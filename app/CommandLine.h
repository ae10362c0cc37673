#pragma once

#include <string>
#include <vector>

namespace fervane::app {

// What the command line asks for. Options begin with "--"; of the other
// arguments only the first is examined (for "deliver_once").
struct TCommandLine {
    bool deliverOnce = false;
    bool check = false;  // --check: log in to every server and leave, nothing delivered
    bool headless = false;
    bool help = false;
    bool version = false;
    std::string home;   // --home DIR, empty when not given
    std::string error;  // set when the command line cannot be used
};

// Exit codes. A single delivery (deliver_once) ends with the sum of what
// failed in it: 1 and 2 together make 3.
inline constexpr int kExitMailboxFailed = 1;  // a mailbox (POP3 server, storing a message) failed
inline constexpr int kExitSendFailed = 2;     // the SMTP server or sending a message or warning failed
inline constexpr int kExitSettings = 4;       // no valid settings, no program home, no display: nothing delivered
inline constexpr int kExitUsage = 64;         // the command line cannot be used

// `args` excludes the program name.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// True when `argument`, without leading and trailing blanks and control
// characters, equals "deliver_once" regardless of letter case.
bool IsDeliverOnce(const std::string& argument);

// The text printed by --help.
std::string UsageText();

}  // namespace fervane::app
