// The Linux lock on a given device node, for the platform's lock and for its tests.
#pragma once

#include "platform/machine_lock.h"

// Takes flock on the character device at `path`, waiting at most `waitMs`. A device that is gone,
// or that this user may not open, gives MachineLockTaken with nothing held: the procedure finds
// no controller there, or names the refusal. Anything else at the path is MachineLockUnavailable.
int LockDeviceNode(const char* path, DWORD waitMs, HANDLE* lock, MachineLockProblem* problem);
