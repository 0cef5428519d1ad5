// The control for the test of the DLL search: a program that imports hid.dll as usual, so that
// the loader's own search order decides which hid.dll it gets. Under an override that searches
// as Windows does, it must get the one planted beside it; otherwise the test proves nothing.
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

int main() {
    GUID guid;
    HidD_GetHidGuid(&guid);
    return 0;
}
