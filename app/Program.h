#pragma once

namespace fervane::app {

// Runs the program: command line, single-instance check, windows, message loop.
// Returns the process exit code.
int RunProgram(int argc, char** argv);

}  // namespace fervane::app
