// The entry of the desktop module (DesktopModule.h): the only name it gives
// the program that loads it.
#include "app/DesktopProgram.h"

extern "C" __attribute__((visibility("default"))) int fervane_desktop_main(int argc, char** argv)
{
    return fervane::app::RunDesktopProgram(argc, argv);
}
