// The lock on Windows: a named mutex in the Global namespace, which every session shares, so that
// a deployment running as SYSTEM in session 0 and a technician at the desktop take turns.
#include "platform/machine_lock.h"

#include <cstring>

namespace {

const char MutexName[] = "Global\\touchpatch-controller";

// A self-relative security descriptor with one entry: everyone may wait on the mutex and release
// it (SYNCHRONIZE | MUTEX_MODIFY_STATE), and nothing more. Without it a mutex that SYSTEM made
// gets SYSTEM's default one, which a user's process may not open; so the creator asks for no more
// than those rights either. The owner is left to the creator's token.
alignas(4) const unsigned char EveryoneMayWait[] = {
    0x01, 0x00, 0x04, 0x80,                         // revision 1; DACL present, self-relative
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // no owner, no group
    0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, // no SACL; the DACL at 20
    0x02, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x00, 0x00, // ACL revision 2, 28 bytes, one entry
    0x00, 0x00, 0x14, 0x00, 0x01, 0x00, 0x10, 0x00, // allowed, 20 bytes: 0x00100001 to
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, // S-1-1-0, everyone
    0x00, 0x00, 0x00, 0x00,
};

const DWORD WaitAndRelease = SYNCHRONIZE | MUTEX_MODIFY_STATE;
// Windows' HID class driver passes a feature report to the device with no time limit of its own;
// under Wine it is the Linux kernel's 5 s. With the listing and the open around it.
const DWORD RequestLimitMs = 6000;

int Unavailable(MachineLockProblem* problem, const char* reason) {
    std::strncpy(problem->name, MutexName, MachineLockNameCapacity - 1);
    problem->name[MachineLockNameCapacity - 1] = '\0';
    problem->reason = reason;
    return MachineLockUnavailable;
}

// A name that another user made first, with a DACL that shuts us out, or as another kind of
// object, cannot be waited on: that is no other run of ours.
const char* MutexFailure(DWORD error) {
    if (error == ERROR_ACCESS_DENIED)
        return "access denied";
    if (error == ERROR_INVALID_HANDLE)
        return "the name belongs to another kind of object";
    return "cannot be made";
}

} // namespace

int TakeMachineLock(DWORD waitMs, ControllerNamer, HANDLE* lock, MachineLockProblem* problem) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes,
                                      const_cast<unsigned char*>(EveryoneMayWait), FALSE};

    *lock = INVALID_HANDLE_VALUE;
    HANDLE mutex = CreateMutexExA(&attributes, MutexName, 0, WaitAndRelease);
    if (mutex == nullptr)
        return Unavailable(problem, MutexFailure(GetLastError()));
    // A holder that died without releasing the mutex leaves it abandoned: its talk has ended, and
    // the mutex is ours.
    DWORD waited = WaitForSingleObject(mutex, waitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        *lock = mutex;
        return MachineLockTaken;
    }
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT)
        return MachineLockBusy;
    return Unavailable(problem, "cannot be waited on");
}

void ReleaseMachineLock(HANDLE lock) {
    if (lock == INVALID_HANDLE_VALUE)
        return;
    ReleaseMutex(lock);
    CloseHandle(lock);
}

DWORD PlatformRequestLimitMs() {
    return RequestLimitMs;
}
