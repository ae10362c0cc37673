#pragma once

// The program's parts that live in modules of their own beside it (the
// desktop part, the keyring, TLS): found beside the program in the build
// tree, or in the library folder once installed, loaded at their first use
// and never unloaded (their threads and objects live until the end).

#include <string>

namespace fervane::host {

struct TLoadedModule {
    void* Handle = nullptr;
    std::string Error;  // why it could not be loaded
};

// Loads `name` (a file name) from the program's folder, else from
// `installedFolder` (relative to the program's folder).
TLoadedModule LoadModule(const char* name, const char* installedFolder);

// The entry `name` of a loaded module; null with `error` set when there is none.
void* ModuleEntry(const TLoadedModule& module, const char* name, std::string& error);

}  // namespace fervane::host
