#pragma once

#include <functional>

namespace fervane::app {

class TQuorForm;

// Called with the main window once it and the setup object exist, before
// Launch: a test program drives a real run through it.
using TStartHook = std::function<void(TQuorForm& form)>;

// Runs the program: command line, single-instance check, windows, message loop.
// Returns the process exit code.
int RunProgram(int argc, char** argv, const TStartHook& started = {});

}  // namespace fervane::app
