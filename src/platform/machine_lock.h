// One talk with a touch controller at a time on the machine, across every program of ours and
// every user and session: each holds the lock from before its first transaction to after its
// last, so that two runs started together take turns instead of reading each other's replies.
#pragma once

#include "platform/win32.h"

// How a try at the lock ended.
enum MachineLockResult {
    MachineLockTaken,       // held, or nothing to hold: talk, then ReleaseMachineLock
    MachineLockBusy,        // another run held it all the time the caller waited
    MachineLockUnavailable, // it cannot be had at all: the problem says what and why
};

// What stood in the way of a lock that cannot be had.
const int MachineLockNameCapacity = 512;
struct MachineLockProblem {
    char name[MachineLockNameCapacity]; // the lock's path or object name, cut short if longer
    const char* reason;                 // why: "not a device", "access denied", ...
};

// Names the listed controller's device for a platform whose lock is that device (Linux): fills
// `path`, `capacity` bytes with its NUL, or leaves it empty when no controller is listed.
typedef void (*ControllerNamer)(char* path, unsigned capacity);

// Waits at most `waitMs` for the lock. `lock` receives what ReleaseMachineLock takes back
// (INVALID_HANDLE_VALUE unless taken, and when there was nothing to hold); `problem` is filled in
// for MachineLockUnavailable. Returns a MachineLockResult.
int TakeMachineLock(DWORD waitMs, ControllerNamer nameController, HANDLE* lock,
                    MachineLockProblem* problem);
void ReleaseMachineLock(HANDLE lock);

// The longest that the platform lets one feature report wait for the device, with its listing
// and open: a healthy controller's slowest answer.
DWORD PlatformRequestLimitMs();
