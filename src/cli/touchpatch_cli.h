// touchpatch-cli: the console companion of touchpatch for technicians and deployment systems. The
// same procedure and HID link, with the outcome printed and told by the exit status instead of a
// message box.
#pragma once

#include "outcome/outcomes.h"

#include <cstdio>

// Runs one command line; `arguments` excludes the program name. `in` is read by detect alone.
// Returns the exit status.
int RunTouchpatchCli(int count, const char* const* arguments, std::FILE* in, std::FILE* out,
                     std::FILE* err);
