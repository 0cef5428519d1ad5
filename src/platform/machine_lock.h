// One talk with the touch controllers at a time on the machine, across every program of ours and
// every user and session: each holds the machine's lock from its first listing to its last report,
// so that two runs started together take turns instead of reading each other's replies.
#pragma once

#include "platform/win32.h"

// How long a program waits for another's talk to end: longer than a whole run against a
// controller that never answers (about 45 s of the kernel's timeouts), short enough that a
// deployment's retry comes soon.
const DWORD MachineLockWaitMs = 60000;

// Waits at most `waitMs` for the machine's lock. Returns what ReleaseMachineLock takes back, or
// INVALID_HANDLE_VALUE when another program held it all that time or it could not be had at all.
HANDLE TakeMachineLock(DWORD waitMs);
void ReleaseMachineLock(HANDLE lock);
