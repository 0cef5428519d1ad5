// The machine's lock on Linux: flock on a file under /run/lock, which every user may create and
// open. The kernel drops the lock when its holder ends, however it ends.
#include "platform/machine_lock.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char LockPath[] = "/run/lock/touchpatch.lock";
// flock has no time limit of its own: it is tried again at this pace.
const DWORD RetryMs = 100;

// flock needs no write access, so a file that root made is as good as one's own. With
// fs.protected_regular, O_CREAT on a file that another user made in a sticky, world-writable
// folder is refused even when the file exists: what is there is opened first, and made only
// when missing.
int OpenLockFile() {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    int file = open(LockPath, flags);
    if (file < 0 && errno == ENOENT) {
        file = open(LockPath, flags | O_CREAT | O_EXCL, 0644);
        if (file < 0 && errno == EEXIST)
            file = open(LockPath, flags);
    }
    return file;
}

} // namespace

HANDLE TakeMachineLock(DWORD waitMs) {
    int file = OpenLockFile();
    if (file < 0)
        return INVALID_HANDLE_VALUE;
    DWORD started = GetTickCount();
    while (flock(file, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK || errno == EINTR;
        if (!held || GetTickCount() - started >= waitMs) {
            close(file);
            return INVALID_HANDLE_VALUE;
        }
        Sleep(RetryMs);
    }
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}

void ReleaseMachineLock(HANDLE lock) {
    if (lock == INVALID_HANDLE_VALUE)
        return;
    // Closing the last descriptor of the open file releases the lock.
    close(static_cast<int>(reinterpret_cast<std::intptr_t>(lock)));
}
