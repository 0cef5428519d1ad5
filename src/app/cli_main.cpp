#include "cli/touchpatch_cli.h"

#include <cstdio>

// A console-subsystem program: what it finds goes to standard output, and the exit status tells
// the outcome.
int main(int argc, char** argv) {
    return RunTouchpatchCli(argc - 1, argv + 1, stdout, stderr);
}
