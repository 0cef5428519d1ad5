// The Linux lock itself: flock on the controller's node, taken whatever stands at the path, never
// hanging, following a link or changing a file. Nodes and files are made in a folder of the
// test's own; the clock is a virtual one of the test's, whose sleeps let another holder go at
// its time, so that no test waits.
#include "platform/linux/linux_machine_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The virtual clock, and another descriptor that holds the lock until `releaseAtMs`.
DWORD nowMs = 0;
int otherHolder = -1;
DWORD releaseAtMs = 0;

void LetOtherGoWhenDue() {
    if (otherHolder >= 0 && nowMs >= releaseAtMs) {
        close(otherHolder);
        otherHolder = -1;
    }
}

} // namespace

extern "C" {

void WINAPI Sleep(DWORD dwMilliseconds) {
    nowMs += dwMilliseconds;
    LetOtherGoWhenDue();
}

DWORD WINAPI GetTickCount(void) {
    return nowMs;
}

} // extern "C"

namespace {

const DWORD WaitMs = 60000;
const DWORD Forever = 0xFFFFFFFF;

struct Folder {
    std::string path;
    Folder() {
        // In the build folder, where the tests run.
        char made[] = "touchpatch-lock-XXXXXX";
        char here[4096];
        path = std::string(getcwd(here, sizeof here)) + "/" + mkdtemp(made);
    }
    ~Folder() {
        std::string command = "rm -rf '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
};

// A character device of the test's own (/dev/null's numbers): its own inode, so its own lock.
bool MakeDeviceNode(const std::string& path) {
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

struct LockCase {
    const char* name;
    // Puts something at the path; returns false when this machine cannot (no CAP_MKNOD).
    std::function<bool(const std::string& folder, const std::string& path)> plant;
    int result;          // a MachineLockResult
    bool held;           // a descriptor is held
    const char* reason;  // for MachineLockUnavailable
    DWORD otherReleases; // another descriptor holds the node until then; 0: none
    DWORD elapsedMs;     // on the clock when the call returns
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

bool Nothing(const std::string&, const std::string&) {
    return true;
}

bool Device(const std::string&, const std::string& path) {
    return MakeDeviceNode(path);
}

const LockCase LockCases[] = {
    {"AFreeDevice", Device, MachineLockTaken, true, "", 0, 0},
    // Gone since it was listed: nothing to talk to, nothing to hold.
    {"NothingThere", Nothing, MachineLockTaken, false, "", 0, 0},
    {"AMissingFolder",
     [](const std::string& folder, const std::string&) { return rmdir(folder.c_str()) == 0; },
     MachineLockTaken, false, "", 0, 0},
    {"AFifo",
     [](const std::string&, const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; },
     MachineLockUnavailable, false, "not a device", 0, 0},
    {"ASocket",
     [](const std::string&, const std::string& path) {
         int listening = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         bool bound = bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(listening);
         return bound;
     },
     MachineLockTaken, false, "", 0, 0},
    {"ASymbolicLinkToADevice",
     [](const std::string& folder, const std::string& path) {
         return MakeDeviceNode(folder + "/target") &&
                symlink((folder + "/target").c_str(), path.c_str()) == 0;
     },
     MachineLockUnavailable, false, "a symbolic link", 0, 0},
    {"AHardLinkToAFile",
     [](const std::string& folder, const std::string& path) {
         int file = open((folder + "/file").c_str(), O_CREAT | O_WRONLY, 0644);
         close(file);
         return file >= 0 && link((folder + "/file").c_str(), path.c_str()) == 0;
     },
     MachineLockUnavailable, false, "not a device", 0, 0},
    {"ADirectory",
     [](const std::string&, const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
     MachineLockUnavailable, false, "not a device", 0, 0},
    // Root opens it and finds no device; another user may not open it, as a node they may not
    // open: nothing held, and the procedure's own open is refused too.
    {"AnUnreadableFileOfAnotherUser",
     [](const std::string&, const std::string& path) {
         int file = open(path.c_str(), O_CREAT | O_WRONLY, 0000);
         close(file);
         return file >= 0 && chown(path.c_str(), 65534, 65534) == 0;
     },
     geteuid() == 0 ? MachineLockUnavailable : MachineLockTaken, false,
     geteuid() == 0 ? "not a device" : "", 0, 0},
    {"HeldByAnotherDescriptorForEver", Device, MachineLockBusy, false, "", Forever, WaitMs},
    {"ReleasedAtTheLimit", Device, MachineLockTaken, true, "", WaitMs, WaitMs},
    {"ReleasedJustAfterTheLimit", Device, MachineLockBusy, false, "", WaitMs + 1, WaitMs},
};

class LockDeviceNodeCase : public ::testing::TestWithParam<LockCase> {
  protected:
    void SetUp() override {
        nowMs = 0;
        otherHolder = -1;
    }
    void TearDown() override {
        if (otherHolder >= 0)
            close(otherHolder);
        otherHolder = -1;
    }
};

TEST_P(LockDeviceNodeCase, TakesOnlyAFreeDeviceAndNeverHangs) {
    const LockCase& c = GetParam();
    Folder folder;
    std::string path = folder.path + "/hidraw0";
    if (!c.plant(folder.path, path))
        GTEST_SKIP() << "cannot make what the case needs here: " << std::strerror(errno);
    struct stat before = {};
    bool existed = lstat(path.c_str(), &before) == 0;
    if (c.otherReleases) {
        otherHolder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(otherHolder, 0);
        ASSERT_EQ(flock(otherHolder, LOCK_EX | LOCK_NB), 0);
        releaseAtMs = c.otherReleases;
    }

    HANDLE lock = reinterpret_cast<HANDLE>(std::intptr_t{7});
    MachineLockProblem problem = {};
    int result = LockDeviceNode(path.c_str(), WaitMs, &lock, &problem);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(lock != INVALID_HANDLE_VALUE, c.held);
    EXPECT_EQ(nowMs, c.elapsedMs);
    if (c.result == MachineLockUnavailable) {
        EXPECT_EQ(std::string(problem.name), path);
        EXPECT_STREQ(problem.reason, c.reason);
    }
    if (c.held) {
        // Held for real: another descriptor cannot take it until it is released.
        int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        ReleaseMachineLock(lock);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    // Nothing that stood at the path was changed, nor anything made where nothing was.
    struct stat after = {};
    bool exists = lstat(path.c_str(), &after) == 0;
    EXPECT_EQ(exists, existed);
    if (exists) {
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtime, before.st_mtime);
    }
}

INSTANTIATE_TEST_SUITE_P(LinuxLock, LockDeviceNodeCase, ::testing::ValuesIn(LockCases),
                         [](const ::testing::TestParamInfo<LockCase>& param) {
                             return std::string(param.param.name);
                         });

// The controller's node comes from the listing; with none listed there is nothing to hold.
TEST(LinuxLock, NoControllerListedHoldsNothing) {
    HANDLE lock;
    MachineLockProblem problem = {};
    int result = TakeMachineLock(
        WaitMs, [](char* path, unsigned) { path[0] = '\0'; }, &lock, &problem);
    EXPECT_EQ(result, MachineLockTaken);
    EXPECT_EQ(lock, INVALID_HANDLE_VALUE);
    ReleaseMachineLock(lock);
}

} // namespace
