// The platform in a browser: the setup API and the HID class driver over WebHID, with one interface
// per top-level collection as Windows has; kernel32's waits and clock; the message box handed to
// the page. WebHID answers with promises and the system's code makes blocking calls: each call
// that waits for the browser suspends the WebAssembly stack (Asyncify) until its promise settles
// or its time limit passes. The browser's side is in webhid_platform.pre.js.
#include "platform/collection_interfaces.h"
#include "platform/win32.h"

#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Longer than any path the browser's side makes: "webhid:N#vid_…&u_…".
const int InterfacePathCapacity = 96;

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

// Every granted device's every top-level collection, in the browser's order. Returns the list's
// number, 0 when the browser has no WebHID.
EM_ASYNC_JS(int, WebHidMakeList, (), {
    var hid = webhidHid();
    if (!hid)
        return 0;
    var got = await webhidWithin(
        "getDevices", function() { return hid.getDevices(); });
    var entries = [];
    (got.ok ? got.value : []).forEach(function(device) {
        (device.collections || []).forEach(function(collection) {
            entries.push({device : device, collection : collection});
        });
    });
    var state = Module["webhidState"];
    var number = state.nextNumber++;
    state.lists.set(number, entries);
    return number;
});

EM_JS(int, WebHidListLength, (int list), {
    var entries = Module["webhidState"].lists.get(list);
    return entries ? entries.length : -1;
});

// Copies the member's path with its NUL when `capacity` allows. Returns the bytes it needs, 0 for
// no such member.
EM_JS(int, WebHidMemberPath, (int list, int member, char* path, int capacity), {
    var entries = Module["webhidState"].lists.get(list);
    if (!entries || member < 0 || member >= entries.length)
        return 0;
    var text = webhidInterfacePath(entries[member]);
    var needed = lengthBytesUTF8(text) + 1;
    if (path && capacity >= needed)
        stringToUTF8(text, path, capacity);
    return needed;
});

EM_JS(int, WebHidDropList, (int list),
      { return Module["webhidState"].lists.delete(list) ? 1 : 0; });

// Opens the device that the path names, for the collection it names. Returns the handle's
// number; 0 when the path names no device that a list held, -1 when it would not open. Paths
// come from a list made just before, which holds only the devices present and granted.
EM_ASYNC_JS(int, WebHidOpen, (const char* path), {
    var named = webhidParsePath(UTF8ToString(path));
    var state = Module["webhidState"];
    var device = named ? state.devices[named.device] : null;
    if (!device)
        return 0;
    // A call that outlived its time limit may have left the device open.
    if (!device.opened) {
        var opened = await webhidWithin(
            "open", function() { return device.open(); });
        if (!opened.ok || !device.opened)
            return -1;
    }
    var number = state.nextNumber++;
    state.handles.set(number, {device : device, usagePage : named.usagePage, usage : named.usage});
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

// Writes the vendor and product identifiers, then the collection's usage page and usage.
EM_JS(int, WebHidDescribe, (int handle, USHORT* values), {
    var open = Module["webhidState"].handles.get(handle);
    if (!open)
        return 0;
    HEAPU16[(values >> 1) + 0] = open.device.vendorId;
    HEAPU16[(values >> 1) + 1] = open.device.productId;
    HEAPU16[(values >> 1) + 2] = open.usagePage;
    HEAPU16[(values >> 1) + 3] = open.usage;
    return 1;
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

EM_ASYNC_JS(void, WebHidSleep, (int milliseconds), { await webhidSleep(milliseconds); });

EM_JS(double, WebHidNow, (), { return webhidClock()["now"](); });

EM_JS(void, WebHidMessageBox, (const char* caption, const char* text), {
    if (Module["onMessageBox"])
        Module["onMessageBox"](UTF8ToString(caption), UTF8ToString(text));
});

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

// Access and sharing have no counterpart: WebHID opens a device for feature reports or not at all.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                          HANDLE) {
    if (!lpFileName) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    int opened = WebHidOpen(lpFileName);
    if (opened <= 0)
        lastError = opened == 0 ? ERROR_FILE_NOT_FOUND : ErrorGenFailure;
    return HandleOf(opened);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    return WebHidClose(NumberOf(hObject)) ? TRUE : FALSE;
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags) {
    const DWORD wanted = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
    if (!ClassGuid || std::memcmp(ClassGuid, &HidInterfaceClass, sizeof(GUID)) != 0 ||
        (Flags & wanted) != wanted)
        return INVALID_HANDLE_VALUE;
    // The granted devices; none is no error.
    return HandleOf(WebHidMakeList());
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID*,
                                        DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return FALSE;
    int length = WebHidListLength(NumberOf(DeviceInfoSet));
    if (length < 0)
        return FALSE;
    if (MemberIndex >= static_cast<DWORD>(length)) {
        lastError = ErrorNoMoreItems;
        return FALSE;
    }
    FillInterfaceRecord(DeviceInterfaceData, MemberIndex);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA) {
    char path[InterfacePathCapacity];
    long member = MemberOfRecord(DeviceInterfaceData);
    if (member < 0)
        return FALSE;
    int pathSize = WebHidMemberPath(NumberOf(DeviceInfoSet), static_cast<int>(member), path,
                                    InterfacePathCapacity);
    if (pathSize == 0 || pathSize > InterfacePathCapacity)
        return FALSE;
    return FillInterfaceDetail(path, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize,
                               RequiredSize, &lastError);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    return WebHidDropList(NumberOf(DeviceInfoSet)) ? TRUE : FALSE;
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    USHORT values[4];
    if (!Attributes || Attributes->Size != sizeof(HIDD_ATTRIBUTES) ||
        !WebHidDescribe(NumberOf(HidDeviceObject), values))
        return FALSE;
    Attributes->VendorID = values[0];
    Attributes->ProductID = values[1];
    Attributes->VersionNumber = 0; // WebHID does not tell it
    return TRUE;
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    USHORT values[4];
    if (!PreparsedData || !WebHidDescribe(NumberOf(HidDeviceObject), values))
        return FALSE;
    *PreparsedData = NewCollectionPreparsedData(values[2], values[3]);
    return TRUE;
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
