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

// The modules' file names, and where they are installed as seen from the
// program's folder (the build tree has them beside the program).
constexpr const char* kDesktopModule = "fervane-desktop.so";
constexpr const char* kKeyringModule = "fervane-keyring.so";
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

TModule Load(const char* name)
{
    TModule loaded;
    const std::string folder = ProgramFolder();
    for (const std::string& candidate :
         {folder + "/" + name, folder + "/" FERVANE_DESKTOP_MODULE_DIR "/" + name}) {
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        loaded.handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!loaded.handle) {
            const char* error = ::dlerror();
            loaded.error = error ? error : candidate;
        }
        return loaded;
    }
    loaded.error = std::string(name) + " is not installed beside the program";
    return loaded;
}

// The entry `name` of a module, which is loaded at its first use and never
// unloaded (its threads and objects live until the end).
template <typename TFunction>
TFunction* ModuleEntry(const TModule& module, const char* name, std::string& error)
{
    if (!module.handle) {
        error = module.error;
        return nullptr;
    }
    void* entry = ::dlsym(module.handle, name);
    if (!entry)
        error = std::string("no ") + name + " in the module";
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
            static const TModule module = Load(kKeyringModule);
            if (TMake* make = ModuleEntry<TMake>(module, "fervane_keyring_make", FError)) {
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
    static const TModule module = Load(kDesktopModule);
    TMain* run = ModuleEntry<TMain>(module, "fervane_desktop_main", error);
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
