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

// The one named mutex that the system makes, over the bus's model of the machine's lock: the
// name and the security descriptor are checked, not kept.
HANDLE WINAPI CreateMutexExA(LPSECURITY_ATTRIBUTES lpMutexAttributes, LPCSTR lpName, DWORD,
                             DWORD dwDesiredAccess) {
    if (lpName == nullptr || std::strncmp(lpName, "Global\\", 7) != 0 ||
        lpMutexAttributes == nullptr || lpMutexAttributes->lpSecurityDescriptor == nullptr ||
        (dwDesiredAccess & SYNCHRONIZE) == 0)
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
