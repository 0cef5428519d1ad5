// The host stand-in of kernel32 (with the machine's lock) and user32 over the simulated bus, and
// the host face of the simulated setup API and HID class driver: handles are the bus's own numbers.
#include "platform/terminal.h"
#include "sim/host/host_platform.h"
#include "sim/simulated_win32.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace hostplatform {

namespace {

sim::SimulatedBus& DefaultBus() {
    static sim::SimulatedBus bus = [] {
        sim::SimulatedBus made;
        made.realTime = true;
        made.showMessageBox = ShowMessageBoxOnTerminal;
        return made;
    }();
    return bus;
}

sim::SimulatedBus* installedBus = nullptr;

} // namespace

sim::SimulatedBus& CurrentBus() {
    return installedBus ? *installedBus : DefaultBus();
}

ScopedBus::ScopedBus(sim::SimulatedBus& bus) : previous_(installedBus) {
    installedBus = &bus;
}

ScopedBus::~ScopedBus() {
    installedBus = previous_;
}

void ShowMessageBoxOnTerminal(const sim::MessageBoxRecord& box) {
    ShowMessageOnTerminal(box.caption.c_str(), box.text.c_str());
}

} // namespace hostplatform

namespace sim {

SimulatedBus& FaceBus() {
    return hostplatform::CurrentBus();
}

int FaceInterfaceOf(HANDLE handle) {
    return hostplatform::CurrentBus().InterfaceOf(IdOf(handle));
}

} // namespace sim

using hostplatform::CurrentBus;
using sim::IdOf;

extern "C" {

void WINAPI Sleep(DWORD dwMilliseconds) {
    CurrentBus().Wait(dwMilliseconds);
}

DWORD WINAPI GetTickCount(void) {
    return static_cast<DWORD>(CurrentBus().NowMs());
}

DWORD WINAPI GetLastError(void) {
    return CurrentBus().lastError;
}

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    CurrentBus().ShowMessageBox(lpCaption ? lpCaption : "Error", lpText ? lpText : "", uType);
    return 1; // IDOK
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                          HANDLE) {
    long handle = lpFileName ? CurrentBus().Open(lpFileName) : 0;
    return handle ? sim::FromId<HANDLE>(handle) : INVALID_HANDLE_VALUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    sim::SimulatedBus& bus = CurrentBus();
    if (bus.IsLock(IdOf(hObject)))
        return bus.CloseLock(IdOf(hObject)) ? TRUE : FALSE;
    return bus.Close(IdOf(hObject)) ? TRUE : FALSE;
}

} // extern "C"

namespace {

// Whether a self-relative security descriptor has a DACL whose entries allow Everyone (S-1-1-0)
// every right in `access`: so that a process of any user may open, with `access`, a mutex that
// another user (SYSTEM) made with it.
bool EveryoneMayOpen(const void* descriptor, DWORD access) {
    const auto* bytes = static_cast<const unsigned char*>(descriptor);
    auto word = [&](std::size_t at) {
        return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8);
    };
    auto dword = [&](std::size_t at) { return word(at) | word(at + 2) << 16; };
    const unsigned SelfRelative = 0x8000, DaclPresent = 0x0004;
    const unsigned char Everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

    if (bytes[0] != 1 || (word(2) & (SelfRelative | DaclPresent)) != (SelfRelative | DaclPresent))
        return false;
    std::size_t acl = dword(16);
    if (acl == 0 || bytes[acl] != 2)
        return false;
    std::size_t ace = acl + 8;
    for (unsigned i = 0; i < word(acl + 4); ++i, ace += word(ace + 2)) {
        bool allowed = bytes[ace] == 0;
        if (allowed && (dword(ace + 4) & access) == access &&
            std::memcmp(bytes + ace + 8, Everyone, sizeof Everyone) == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" {

// The one named mutex that the system makes, over the bus's model of the machine's lock: the
// name and the security descriptor are checked, not kept.
HANDLE WINAPI CreateMutexExA(LPSECURITY_ATTRIBUTES lpMutexAttributes, LPCSTR lpName, DWORD,
                             DWORD dwDesiredAccess) {
    if (lpName == nullptr || std::strncmp(lpName, "Global\\", 7) != 0 ||
        lpMutexAttributes == nullptr || lpMutexAttributes->lpSecurityDescriptor == nullptr ||
        (dwDesiredAccess & SYNCHRONIZE) == 0 ||
        !EveryoneMayOpen(lpMutexAttributes->lpSecurityDescriptor, dwDesiredAccess))
        return nullptr;
    long lock = CurrentBus().OpenLock();
    return lock ? sim::FromId<HANDLE>(lock) : nullptr;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    switch (CurrentBus().WaitLock(IdOf(hHandle), dwMilliseconds)) {
    case sim::LockWait::Taken:
        return WAIT_OBJECT_0;
    case sim::LockWait::Abandoned:
        return WAIT_ABANDONED;
    case sim::LockWait::TimedOut:
        return WAIT_TIMEOUT;
    case sim::LockWait::Failed:
        break;
    }
    return WAIT_FAILED;
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    return CurrentBus().ReleaseLock(IdOf(hMutex)) ? TRUE : FALSE;
}

} // extern "C"
