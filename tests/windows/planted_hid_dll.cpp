// A hid.dll that someone planted in a program's folder: loading it leaves a mark beside it (its
// own path with ".loaded" added), which is all that the test of the DLL search looks for.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    char mark[MAX_PATH + 8];
    DWORD length = 0;
    HANDLE file = INVALID_HANDLE_VALUE;

    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    length = GetModuleFileNameA(instance, mark, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcpyA(mark + length, ".loaded");
    file = CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return TRUE;
}

// The one function that the control program imports.
extern "C" __declspec(dllexport) void WINAPI HidD_GetHidGuid(GUID* guid) {
    ZeroMemory(guid, sizeof(GUID));
}
