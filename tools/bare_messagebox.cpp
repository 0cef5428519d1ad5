// The yardstick for touchpatch.exe's size: a bare GUI program that formats a text with snprintf
// and shows it in a message box. Built with BARE_MANDATED_WAITS, it first sleeps the waits that a
// patch makes, for telling Wine's sleeping apart from the rest of a run's time.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
#ifdef BARE_MANDATED_WAITS
    // Per exchange: after the write, after the send, and before the read (longer for the closing
    // command's); five exchanges patch a 1.0.7 controller.
    const DWORD waits[] = {10, 20, 50, 10, 20, 50, 10, 20, 50, 10, 20, 50, 10, 20, 200};
    for (DWORD wait : waits)
        Sleep(wait);
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%02X%04X", static_cast<unsigned>(show), 200u);
    MessageBoxA(nullptr, text, "MESSAGE", MB_OK);
    return 0;
}
