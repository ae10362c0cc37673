/*
 * Loads the desktop part and the desktop's keyring as modules at run time and passes calls through
 * to them. RunDesktopModule looks up one entry by name and hands it the command line, or prints
 * the error and returns an exit code. The keyring object is cheap to make: its first Read, Write
 * or Remove loads the module, and that outcome, good or bad, holds for the object's life.
 */
#include "app/DesktopModule.h"

#include "app/CommandLine.h"
#include "support/host/Keyring.h"
#include "support/host/LoadedModule.h"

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

// The entry `name` of a module, loaded at its first use.
template <typename TFunction>
TFunction* ModuleEntry(const host::TLoadedModule& module, const char* name, std::string& error)
{
    return reinterpret_cast<TFunction*>(host::ModuleEntry(module, name, error));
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
        // Runs once per object even when several threads ask at the same moment. A failed load
        // counts as done too: it is not tried again, and later questions get the same FError.
        std::call_once(FLoaded, [this] {
            using TMake = host::TKeyring*();
            // One module object serves all keyrings of this class, while the keyring made from it
            // belongs to this object alone.
            static const host::TLoadedModule module = host::LoadModule(kKeyringModule, FERVANE_DESKTOP_MODULE_DIR);
            if (TMake* make = ModuleEntry<TMake>(module, "fervane_keyring_make", FError)) {
                FReal.reset(make());
                if (!FReal)
                    FError = "this program was built without one";
            }
        });
        return FReal.get();
    }
    // Called only after Real() has returned null, so FError already says why: the lookup failed,
    // or the entry made no keyring.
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
    // Static, so the module object lasts until the program exits and not just until run returns.
    static const host::TLoadedModule module = host::LoadModule(kDesktopModule, FERVANE_DESKTOP_MODULE_DIR);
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
