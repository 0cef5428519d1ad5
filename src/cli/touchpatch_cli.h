// touchpatch-cli: the console companion of touchpatch for technicians and deployment systems. The
// same procedure and HID link, with the outcome printed and told by the exit status instead of a
// message box.
#pragma once

#include <cstdio>

// Exit statuses, distinct per outcome, for deployment tools' "success codes".
const int ExitPatchedOrNotNeeded = 0; // also: list found the controller
const int ExitBadUsage = 2;
const int ExitPatchError = 3;
const int ExitNoController = 4;     // no controller answered (list: none among the interfaces)
const int ExitPatchApplies = 5;     // check: the patch applies to the firmware; nothing was written
const int ExitControllerLocked = 6; // a controller's device is present but would not open

// Runs one command line; `arguments` excludes the program name. Returns the exit status.
int RunTouchpatchCli(int count, const char* const* arguments, std::FILE* out, std::FILE* err);
