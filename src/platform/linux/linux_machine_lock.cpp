// The lock on Linux: flock on the controller's own hidraw node, from before the first transaction
// to after the last. Only those who may open the controller may open its node, so no other user
// can keep a patch waiting (a lock file in a shared folder let any user hold it, or plant a FIFO
// or a link there); the kernel drops the lock when its holder ends, however it ends.
#include "platform/linux/linux_machine_lock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// flock has no time limit of its own: it is tried again at this pace.
const DWORD RetryMs = 100;
// The kernel's own limit on a HID request (usbhid's control transfers, uhid's feature reports),
// with the listing and the open around it.
const DWORD KernelRequestLimitMs = 5000;
const DWORD ListingAndOpenMs = 500;
const unsigned ControllerPathCapacity = 512;

int Unavailable(MachineLockProblem* problem, const char* path, const char* reason) {
    std::strncpy(problem->name, path, MachineLockNameCapacity - 1);
    problem->name[MachineLockNameCapacity - 1] = '\0';
    problem->reason = reason;
    return MachineLockUnavailable;
}

const char* OpenFailure(int error) {
    return error == ELOOP ? "a symbolic link" : "cannot be opened";
}

HANDLE HandleOf(int file) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}

} // namespace

int LockDeviceNode(const char* path, DWORD waitMs, HANDLE* lock, MachineLockProblem* problem) {
    struct stat status;
    *lock = INVALID_HANDLE_VALUE;
    // Non-blocking, and no link followed: whatever is at the path, the open returns at once.
    int file = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (file < 0) {
        int error = errno;
        if (error == ENOENT || error == ENODEV || error == ENXIO || error == EACCES ||
            error == EPERM)
            return MachineLockTaken;
        return Unavailable(problem, path, OpenFailure(error));
    }
    if (fstat(file, &status) != 0 || !S_ISCHR(status.st_mode)) {
        close(file);
        return Unavailable(problem, path, "not a device");
    }
    DWORD started = GetTickCount();
    while (flock(file, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            close(file);
            return Unavailable(problem, path, "flock refused");
        }
        if (GetTickCount() - started >= waitMs) {
            close(file);
            return MachineLockBusy;
        }
        Sleep(RetryMs);
    }
    *lock = HandleOf(file);
    return MachineLockTaken;
}

int TakeMachineLock(DWORD waitMs, ControllerNamer nameController, HANDLE* lock,
                    MachineLockProblem* problem) {
    char path[ControllerPathCapacity] = "";
    *lock = INVALID_HANDLE_VALUE;
    // No controller listed: nothing to talk to, and nothing to hold.
    nameController(path, sizeof path);
    if (path[0] == '\0')
        return MachineLockTaken;
    return LockDeviceNode(path, waitMs, lock, problem);
}

void ReleaseMachineLock(HANDLE lock) {
    if (lock == INVALID_HANDLE_VALUE)
        return;
    // Closing the last descriptor of the open file releases the lock.
    close(static_cast<int>(reinterpret_cast<std::intptr_t>(lock)));
}

DWORD PlatformRequestLimitMs() {
    return KernelRequestLimitMs + ListingAndOpenMs;
}
