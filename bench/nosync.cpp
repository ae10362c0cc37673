// A diagnostic for the benchmark only: preloaded into a program
// (LD_PRELOAD), it turns fsync, fdatasync and syncfs into no-ops, so that a
// run shows how much of its wall time goes to waiting for the disk. Never use
// it for real mail: it removes the durability the store promises.
#include <unistd.h>

extern "C" {
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
}
