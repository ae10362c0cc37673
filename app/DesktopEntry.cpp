// The entries of the desktop module (DesktopModule.h): the only names it
// gives the program that loads it.
#include "app/DesktopProgram.h"

#include "support/host/DesktopKeyring.h"

extern "C" __attribute__((visibility("default"))) int fervane_desktop_main(int argc, char** argv)
{
    return fervane::app::RunDesktopProgram(argc, argv);
}

// The caller owns the keyring; none when built without one.
extern "C" __attribute__((visibility("default"))) fervane::host::TKeyring* fervane_desktop_keyring()
{
    return fervane::host::MakeDesktopKeyring("fervane").release();
}
