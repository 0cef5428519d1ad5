// The delay-load helper that the delay-import library's thunks call on the first call of each
// hid.dll function. hid.dll is not one of Windows' known DLLs: the loader's usual search starts in
// the program's own folder, where whoever may write there could have left one, and the
// toolchain's helper searches the same way. This one loads it from the system folder only, and
// takes a tenth of the room.
#include "platform/win32.h"

// The delay-import library's record of a delay-loaded DLL: offsets from the image's base.
struct DelayLoadedDll {
    DWORD attributes;
    DWORD nameOffset;
    DWORD moduleOffset;
    DWORD importAddressesOffset;
    DWORD importNamesOffset;
    DWORD boundImportsOffset;
    DWORD unloadImportsOffset;
    DWORD timeStamp;
};

extern "C" IMAGE_DOS_HEADER __ImageBase;

static BYTE* ImageAt(DWORD offset) {
    return reinterpret_cast<BYTE*>(&__ImageBase) + offset;
}

// Returns the function that the thunk at `importAddress` stands for, and puts it there for every
// later call. Without it the program cannot go on: it ends at once, with ERROR_MOD_NOT_FOUND or
// ERROR_PROC_NOT_FOUND as its status, before it has sent anything.
extern "C" FARPROC WINAPI __delayLoadHelper2(const DelayLoadedDll* dll, FARPROC* importAddress) {
    HMODULE* module = reinterpret_cast<HMODULE*>(ImageAt(dll->moduleOffset));
    FARPROC* importAddresses = reinterpret_cast<FARPROC*>(ImageAt(dll->importAddressesOffset));
    ULONG_PTR* importNames = reinterpret_cast<ULONG_PTR*>(ImageAt(dll->importNamesOffset));
    ULONG_PTR importName = importNames[importAddress - importAddresses];
    const char* name = nullptr;
    FARPROC function = nullptr;

    if (*module == nullptr)
        *module = LoadLibraryExA(reinterpret_cast<const char*>(ImageAt(dll->nameOffset)), nullptr,
                                 LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (*module == nullptr)
        ExitProcess(ERROR_MOD_NOT_FOUND);
    // An import by ordinal has the top bit set; one by name is the offset of a 2-byte hint
    // followed by the name.
    if (importName >> (sizeof(ULONG_PTR) * 8 - 1))
        name = reinterpret_cast<const char*>(importName & 0xFFFF);
    else
        name = reinterpret_cast<const char*>(ImageAt(static_cast<DWORD>(importName)) + 2);
    function = GetProcAddress(*module, name);
    if (function == nullptr)
        ExitProcess(ERROR_PROC_NOT_FOUND);
    *importAddress = function;
    return function;
}
