#include "cli/touchpatch_cli.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

// A console-subsystem program: what it finds goes to standard output, and the exit status tells
// the outcome.
int main(int argc, char** argv) {
#ifdef _WIN32
    // hid.dll, delay-loaded, from the system folder only: never one left in the program's folder
    // or the current one. The flag is valid wherever the call exists, so it cannot fail.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
#endif
    return RunTouchpatchCli(argc - 1, argv + 1, stdin, stdout, stderr);
}
