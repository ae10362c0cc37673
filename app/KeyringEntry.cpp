// The entry of the keyring module (DesktopModule.h): the only name it gives
// the program that loads it.
#include "support/host/DesktopKeyring.h"

// The caller owns the keyring; none when built without one.
extern "C" __attribute__((visibility("default"))) fervane::host::TKeyring* fervane_keyring_make()
{
    return fervane::host::MakeDesktopKeyring("fervane").release();
}
