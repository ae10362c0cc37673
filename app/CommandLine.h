#pragma once

#include <string>
#include <vector>

namespace fervane::app {

// What the command line asks for. Options begin with "--"; of the other
// arguments only the first is examined (for "deliver_once").
struct CommandLine {
    bool deliverOnce = false;
    bool headless = false;
    bool help = false;
    bool version = false;
    std::string home;   // --home DIR, empty when not given
    std::string error;  // set when the command line cannot be used
};

// `args` excludes the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// True when `argument`, without leading and trailing blanks and control
// characters, equals "deliver_once" regardless of letter case.
bool IsDeliverOnce(const std::string& argument);

// The text printed by --help.
std::string UsageText();

}  // namespace fervane::app
