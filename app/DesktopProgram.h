#pragma once

#include "app/Program.h"

namespace fervane::app {

// The desktop part of the program: QApplication on the window system, the
// main window, the setup dialog, message boxes and the secret service.
const TDesktopParts& DesktopParts();

// The whole program with its desktop part linked in (the desktop module and
// test programs): RunProgram with DesktopParts.
int RunDesktopProgram(int argc, char** argv, const TStartHook& started = {});

}  // namespace fervane::app
