#include "app/patch_touch_parameters.h"
#include "platform/win32.h"

#ifdef _WIN32

// A GUI-subsystem program, so that no console flashes up; it opens no window of its own either,
// and whatever it is started with changes nothing.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // hid.dll, delay-loaded, from the system folder only: never one left in the program's folder
    // or the current one. The flag is valid wherever the call exists, so it cannot fail.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return PatchTouchParameters();
}

#else

int main() {
    return PatchTouchParameters();
}

#endif
