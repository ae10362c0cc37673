#pragma once

// A scripted server that listens with one script: the start of every table
// row of the session tests.
#include "tests/fixtures/ScriptedServer.h"

#include <string>
#include <vector>

namespace fervane::fixtures {

inline bool Listen(ScriptedServer& server, const std::vector<std::string>& script)
{
    server.addScript(Script(script));
    return server.listen();
}

}  // namespace fervane::fixtures
