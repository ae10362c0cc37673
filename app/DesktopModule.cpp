#include "app/DesktopModule.h"

#include "app/CommandLine.h"
#include "support/host/Keyring.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

namespace fervane::app {
namespace {

// The module's file name, and where it is installed as seen from the
// program's folder (the build tree has it beside the program).
constexpr const char* kModuleName = "fervane-desktop.so";
#ifndef FERVANE_DESKTOP_MODULE_DIR
#define FERVANE_DESKTOP_MODULE_DIR "."
#endif

std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    const std::string program(path, std::size_t(length));
    return program.substr(0, program.rfind('/'));
}

struct TModule {
    void* handle = nullptr;
    std::string error;  // why it could not be loaded
};

// Loaded once; never unloaded (its threads and objects live until the end).
const TModule& DesktopModule()
{
    static const TModule module = [] {
        TModule loaded;
        const std::string folder = ProgramFolder();
        for (const std::string& candidate :
             {folder + "/" + kModuleName, folder + "/" FERVANE_DESKTOP_MODULE_DIR "/" + kModuleName}) {
            if (::access(candidate.c_str(), F_OK) != 0)
                continue;
            loaded.handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!loaded.handle) {
                const char* error = ::dlerror();
                loaded.error = error ? error : candidate;
            }
            return loaded;
        }
        loaded.error = std::string(kModuleName) + " is not installed beside the program";
        return loaded;
    }();
    return module;
}

template <typename TFunction>
TFunction* ModuleEntry(const char* name, std::string& error)
{
    const TModule& module = DesktopModule();
    if (!module.handle) {
        error = module.error;
        return nullptr;
    }
    void* entry = ::dlsym(module.handle, name);
    if (!entry)
        error = std::string(kModuleName) + " has no " + name;
    return reinterpret_cast<TFunction*>(entry);
}

// Asks the module for the real keyring at the first question.
class TModuleKeyring : public host::TKeyring {
public:
    host::TKeyringResult Read(const std::string& key) override
    {
        host::TKeyring* keyring = Real();
        return keyring ? keyring->Read(key) : Unavailable();
    }
    host::TKeyringResult Write(const std::string& key, const std::string& secret) override
    {
        host::TKeyring* keyring = Real();
        return keyring ? keyring->Write(key, secret) : Unavailable();
    }
    host::TKeyringResult Remove(const std::string& key) override
    {
        host::TKeyring* keyring = Real();
        return keyring ? keyring->Remove(key) : Unavailable();
    }

private:
    host::TKeyring* Real()
    {
        std::call_once(FLoaded, [this] {
            using TMake = host::TKeyring*();
            if (TMake* make = ModuleEntry<TMake>("fervane_desktop_keyring", FError)) {
                FReal.reset(make());
                if (!FReal)
                    FError = "this program was built without one";
            }
        });
        return FReal.get();
    }
    host::TKeyringResult Unavailable() const { return {host::TKeyringStatus::Unavailable, {}, FError}; }

    std::once_flag FLoaded;
    std::unique_ptr<host::TKeyring> FReal;
    std::string FError;
};

}  // namespace

int RunDesktopModule(int argc, char** argv)
{
    using TMain = int(int, char**);
    std::string error;
    TMain* run = ModuleEntry<TMain>("fervane_desktop_main", error);
    if (!run) {
        std::fprintf(stderr,
                     "fervane: the desktop part of the program could not be loaded (%s): start it with --headless "
                     "to deliver without windows\n",
                     error.c_str());
        return kExitSettings;
    }
    return run(argc, argv);
}

std::unique_ptr<host::TKeyring> MakeModuleKeyring()
{
    return std::make_unique<TModuleKeyring>();
}

}  // namespace fervane::app
