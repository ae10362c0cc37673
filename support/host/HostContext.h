#pragma once

#include "support/host/Files.h"
#include "support/host/Paths.h"

#include <string>

// What the store and the durable-write helpers work with: the table every
// file call goes through and the program home their files live under. The
// program runs with ProcessHost(); a test hands in a table and a home of its
// own instead of changing the process-wide ones.
namespace fervane::host {

struct THostContext {
    const TIoTable& io;
    const std::string& home;
};

// The process-wide table (Io()) and the home of this run (ProgramHome(), as
// InitProgramHome set it: a later InitProgramHome shows through).
inline THostContext ProcessHost() { return {Io(), ProgramHome()}; }

}  // namespace fervane::host
