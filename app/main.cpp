// Program entry.
#include "app/Program.h"

int main(int argc, char** argv)
{
    // What RunProgram returns becomes the exit status of the process.
    return fervane::app::RunProgram(argc, argv);
}
