/*
 * Finds a module by the running program's own location, not the working directory, and looks up
 * its entries. LoadModule's result goes to ModuleEntry, which passes on a load error, so callers
 * can check once, at the entry.
 */
#include "support/host/LoadedModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace fervane::host {
namespace {

std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    // readlink writes no closing NUL, hence the explicit length.
    const std::string program(path, std::size_t(length));
    return program.substr(0, program.rfind('/'));
}

}  // namespace

TLoadedModule LoadModule(const char* name, const char* installedFolder)
{
    TLoadedModule loaded;
    const std::string folder = ProgramFolder();
    for (const std::string& candidate :
         {folder + "/" + name, folder + "/" + installedFolder + "/" + name}) {
        // The first file that exists decides: if it fails to load, its error is returned and the
        // second folder is not tried.
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW makes an unresolved function fail here rather than at its first call.
        loaded.Handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!loaded.Handle) {
            const char* error = ::dlerror();
            loaded.Error = error ? error : candidate;
        }
        return loaded;
    }
    loaded.Error = std::string(name) + " is not installed beside the program";
    return loaded;
}

void* ModuleEntry(const TLoadedModule& module, const char* name, std::string& error)
{
    if (!module.Handle) {
        error = module.Error;
        return nullptr;
    }
    void* entry = ::dlsym(module.Handle, name);
    if (!entry)
        error = std::string("no ") + name + " in the module";
    return entry;
}

}  // namespace fervane::host
