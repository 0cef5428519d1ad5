// The platform in a browser: the HID port and the feature reports over WebHID, with one interface
// per top-level collection as Windows has; kernel32's waits and clock; the message box handed to
// the page. WebHID lists each granted device with its identifiers and collections, so only the
// interface that discovery picks is ever opened. WebHID answers with promises and the system's code
// makes blocking calls: each call that waits for the browser suspends the WebAssembly stack
// (Asyncify) until its promise settles or its time limit passes. The browser's side is in
// webhid_platform.pre.js.
#include "platform/hid_port.h"
#include "platform/machine_lock.h"
#include "platform/win32.h"

#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Longer than any path the browser's side makes: "webhid:N/C".
const int InterfacePathCapacity = 32;

// Windows keeps the last error per thread; so does this platform.
thread_local DWORD lastError = 0;

// Lists and handles are numbers that the browser's side hands out from 1.
HANDLE HandleOf(int number) {
    return number > 0 ? reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(number))
                      : INVALID_HANDLE_VALUE;
}

int NumberOf(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return 0;
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

} // namespace

// Every granted device's every top-level collection, the devices in a stable order (the browser's
// own is not). Returns the list's number, 0 when the browser has no WebHID.
EM_ASYNC_JS(int, WebHidMakeList, (), {
    var hid = webhidHid();
    if (!hid)
        return 0;
    var got = await webhidWithin(
        "getDevices", function() { return hid.getDevices(); });
    var entries = [];
    webhidInStableOrder(got.ok ? got.value : []).forEach(function(device) {
        (device.collections || []).forEach(function(collection, index) {
            entries.push({device : device, collection : collection, index : index});
        });
    });
    var state = Module["webhidState"];
    var number = state.nextNumber++;
    state.lists.set(number, entries);
    return number;
});

// Writes the member's vendor and product identifiers and its collection's usage page, and its
// path with its NUL when `capacity` allows. Returns the bytes the path needs, 0 for no member.
EM_JS(int, WebHidMember, (int list, int member, USHORT* values, char* path, int capacity), {
    var entries = Module["webhidState"].lists.get(list);
    if (!entries || member < 0 || member >= entries.length)
        return 0;
    var entry = entries[member];
    HEAPU16[(values >> 1) + 0] = entry.device.vendorId;
    HEAPU16[(values >> 1) + 1] = entry.device.productId;
    HEAPU16[(values >> 1) + 2] = entry.collection.usagePage;
    var text = "webhid:" + webhidDeviceNumber(entry.device) + "/" + entry.index;
    var needed = lengthBytesUTF8(text) + 1;
    if (capacity >= needed)
        stringToUTF8(text, path, capacity);
    return needed;
});

EM_JS(int, WebHidDropList, (int list),
      { return Module["webhidState"].lists.delete(list) ? 1 : 0; });

// Opens the device of the list's member. Returns the handle's number, 0 when the list holds no
// such member, -1 when it would not open, -2 when the browser may not open it: Chromium on Linux
// rejects with NotAllowedError a hidraw node that its user has no access to. Lists are made just
// before, and hold only the devices present and granted.
EM_ASYNC_JS(int, WebHidOpen, (int list, int member), {
    var state = Module["webhidState"];
    var entries = state.lists.get(list);
    var device = entries && member >= 0 && member < entries.length ? entries[member].device : null;
    if (!device)
        return 0;
    // A call that outlived its time limit may have left the device open.
    if (!device.opened) {
        var opened = await webhidWithin(
            "open", function() { return device.open(); });
        if (!opened.ok && opened.error && opened.error.name == "NotAllowedError")
            return -2;
        if (!opened.ok || !device.opened)
            return -1;
    }
    var number = state.nextNumber++;
    state.handles.set(number, {device : device});
    return number;
});

EM_ASYNC_JS(int, WebHidClose, (int handle), {
    var state = Module["webhidState"];
    var open = state.handles.get(handle);
    if (!open)
        return 0;
    state.handles.delete(handle);
    var closed = await webhidWithin(
        "close", function() { return open.device.close(); });
    return closed.ok ? 1 : 0;
});

// The report ID leads `report`; WebHID takes it apart from the data.
EM_ASYNC_JS(int, WebHidSendFeature, (int handle, const unsigned char* report, int length), {
    var open = Module["webhidState"].handles.get(handle);
    if (!open || length < 1)
        return 0;
    var data = HEAPU8.slice(report + 1, report + length);
    var id = HEAPU8[report];
    var sent = await webhidWithin(
        "sendFeatureReport", function() { return open.device.sendFeatureReport(id, data); });
    return sent.ok ? 1 : 0;
});

// Fills `report` from its second byte on with the report whose ID its first byte holds. Chromium
// on Linux hands the report with its ID in front; without it, the data alone. Returns 1, or 0 when
// nothing came.
EM_ASYNC_JS(int, WebHidReceiveFeature, (int handle, unsigned char* report, int length), {
    var open = Module["webhidState"].handles.get(handle);
    if (!open || length < 1)
        return 0;
    var id = HEAPU8[report];
    var got = await webhidWithin(
        "receiveFeatureReport", function() { return open.device.receiveFeatureReport(id); });
    if (!got.ok || !got.value)
        return 0;
    var view = got.value;
    var bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    if (bytes.length == length && bytes[0] == id)
        bytes = bytes.subarray(1);
    HEAPU8.set(bytes.subarray(0, length - 1), report + 1);
    return 1;
});

// The machine's lock is the origin's Web Lock: every tab and worker of the page's origin in this
// browser profile shares it. Returns the lock's number, 0 when it was not granted in time, -1 when
// the browser refused the request.
EM_ASYNC_JS(int, WebLockTake, (int waitMs), { return await webLockTake(waitMs); });

EM_JS(void, WebLockNameOf, (char* name, int capacity),
      { stringToUTF8('Web Lock ' + webLockName, name, capacity); });

EM_JS(int, WebHidCallLimitMs, (), { return webhidCallLimitMs; });

EM_JS(void, WebLockRelease, (int lock), { webLockRelease(lock); });

EM_ASYNC_JS(void, WebHidSleep, (int milliseconds), { await webhidSleep(milliseconds); });

EM_JS(double, WebHidNow, (), { return webhidClock()["now"](); });

EM_JS(void, WebHidMessageBox, (const char* caption, const char* text), {
    if (Module["onMessageBox"])
        Module["onMessageBox"](UTF8ToString(caption), UTF8ToString(text));
});

int TakeMachineLock(DWORD waitMs, ControllerNamer, HANDLE* lock, MachineLockProblem* problem) {
    int number = WebLockTake(static_cast<int>(waitMs));
    *lock = number > 0 ? HandleOf(number) : INVALID_HANDLE_VALUE;
    if (number >= 0)
        return number > 0 ? MachineLockTaken : MachineLockBusy;
    WebLockNameOf(problem->name, MachineLockNameCapacity);
    problem->reason = "the browser refused it";
    return MachineLockUnavailable;
}

// Each request is four calls into the browser, each with its time limit: the device list, the
// open, the report and the close.
DWORD PlatformRequestLimitMs() {
    return 4 * static_cast<DWORD>(WebHidCallLimitMs());
}

void ReleaseMachineLock(HANDLE lock) {
    if (lock != INVALID_HANDLE_VALUE)
        WebLockRelease(NumberOf(lock));
}

int OpenHidInterfaceList(HidInterfaceList* list) {
    int number = WebHidMakeList();
    list->entries = HandleOf(number);
    // Only a browser without WebHID has no list; one whose getDevices fails lists nothing.
    if (number <= 0)
        lastError = ERROR_NOT_SUPPORTED;
    return number > 0;
}

void CloseHidInterfaceList(HidInterfaceList* list) {
    WebHidDropList(NumberOf(list->entries));
    list->entries = INVALID_HANDLE_VALUE;
}

int GetHidInterface(HidInterfaceList* list, DWORD member, HidInterface* hidInterface) {
    USHORT values[3];
    char path[InterfacePathCapacity];

    *hidInterface = HidInterface();
    hidInterface->member = member;
    int pathSize = WebHidMember(NumberOf(list->entries), static_cast<int>(member), values, path,
                                InterfacePathCapacity);
    if (pathSize == 0)
        return 0;
    hidInterface->vendorId = values[0];
    hidInterface->productId = values[1];
    hidInterface->identified = 1;
    hidInterface->usagePage = values[2];
    hidInterface->described = 1;
    if (pathSize > InterfacePathCapacity)
        return 1;
    char* owned = static_cast<char*>(std::malloc(static_cast<std::size_t>(pathSize)));
    if (owned == nullptr)
        return 1;
    std::memcpy(owned, path, static_cast<std::size_t>(pathSize));
    hidInterface->owned = owned;
    hidInterface->path = owned;
    return 1;
}

void ReleaseHidInterface(HidInterface* hidInterface) {
    std::free(hidInterface->owned);
    hidInterface->owned = nullptr;
    hidInterface->path = nullptr;
}

// Access and sharing have no counterpart: WebHID opens a device for feature reports or not at all.
HANDLE OpenHidInterface(HidInterfaceList* list, HidInterface* hidInterface) {
    int opened = WebHidOpen(NumberOf(list->entries), static_cast<int>(hidInterface->member));
    if (opened <= 0)
        lastError = opened == 0    ? ERROR_FILE_NOT_FOUND
                    : opened == -2 ? ERROR_ACCESS_DENIED
                                   : ERROR_GEN_FAILURE;
    return HandleOf(opened);
}

int DescribeHidInterface(HANDLE, HidInterface* hidInterface) {
    return hidInterface->described;
}

extern "C" {

void WINAPI Sleep(DWORD dwMilliseconds) {
    WebHidSleep(static_cast<int>(dwMilliseconds));
}

DWORD WINAPI GetTickCount(void) {
    return static_cast<DWORD>(static_cast<std::uint64_t>(WebHidNow()));
}

DWORD WINAPI GetLastError(void) {
    return lastError;
}

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT) {
    WebHidMessageBox(lpCaption ? lpCaption : "Error", lpText ? lpText : "");
    return 1; // IDOK
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    return WebHidClose(NumberOf(hObject)) ? TRUE : FALSE;
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
    if (!ReportBuffer || ReportBufferLength < 1)
        return FALSE;
    return WebHidSendFeature(NumberOf(HidDeviceObject),
                             static_cast<const unsigned char*>(ReportBuffer),
                             static_cast<int>(ReportBufferLength))
               ? TRUE
               : FALSE;
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
    if (!ReportBuffer || ReportBufferLength < 1)
        return FALSE;
    return WebHidReceiveFeature(NumberOf(HidDeviceObject),
                                static_cast<unsigned char*>(ReportBuffer),
                                static_cast<int>(ReportBufferLength))
               ? TRUE
               : FALSE;
}

} // extern "C"
