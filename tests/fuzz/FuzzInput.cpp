/*
 * Prints the failed check to stderr, then aborts so libFuzzer reports a crash.
 */
#include "tests/fuzz/FuzzInput.h"

#include <cstdio>
#include <cstdlib>

namespace fervane::fuzz {

void Broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fervane::fuzz
