// The platform on Linux: the HID port and the feature reports over hidapi's hidraw backend, with
// one interface per top-level collection as Windows has; kernel32's waits, clock and handles; and
// the message box on the terminal. hidapi lists each collection with its identifiers and usage
// page, read from sysfs, so nothing is opened to be known: only the interface that discovery
// picks. The handles and the invalid-handle conventions are Windows' own.
#include "platform/hid_port.h"
#include "platform/terminal.h"
#include "platform/win32.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <cwchar>

namespace {

// Windows keeps the last error per thread; so does this platform.
thread_local DWORD lastError = 0;

DWORD ErrorOf(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// hidapi's serial number, in wchar_t's code points, as UTF-8 in a buffer of its own that the caller
// frees; null for none, for an empty one, or when no memory is left.
char* SerialInUtf8(const wchar_t* serial) {
    if (serial == nullptr || serial[0] == L'\0')
        return nullptr;
    std::size_t length = std::wcslen(serial);
    char* text = static_cast<char*>(std::malloc(length * 4 + 1));
    if (text == nullptr)
        return nullptr;
    char* end = text;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned long point = static_cast<unsigned long>(serial[i]);
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            point = 0xFFFD;
        if (point < 0x80) {
            *end++ = static_cast<char>(point);
        } else if (point < 0x800) {
            *end++ = static_cast<char>(0xC0 | (point >> 6));
            *end++ = static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            *end++ = static_cast<char>(0xE0 | (point >> 12));
            *end++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *end++ = static_cast<char>(0x80 | (point & 0x3F));
        } else {
            *end++ = static_cast<char>(0xF0 | (point >> 18));
            *end++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            *end++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *end++ = static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    *end = '\0';
    return text;
}

hid_device* DeviceOf(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : static_cast<hid_device*>(handle);
}

} // namespace

int OpenHidInterfaceList(HidInterfaceList* list) {
    list->entries = nullptr;
    if (hid_init() != 0) {
        lastError = ERROR_GEN_FAILURE;
        return 0;
    }
    // All devices. hidapi answers a failure and an empty list alike, with no list; only its
    // message tells them apart.
    list->entries = hid_enumerate(0, 0);
    const wchar_t* problem = list->entries ? nullptr : hid_error(nullptr);
    if (problem != nullptr && std::wcsncmp(problem, L"No HID devices", 14) != 0) {
        lastError = ERROR_GEN_FAILURE;
        return 0;
    }
    return 1;
}

void CloseHidInterfaceList(HidInterfaceList* list) {
    hid_free_enumeration(static_cast<hid_device_info*>(list->entries));
    list->entries = nullptr;
}

int GetHidInterface(HidInterfaceList* list, DWORD member, HidInterface* hidInterface) {
    const hid_device_info* entry = static_cast<const hid_device_info*>(list->entries);
    for (DWORD i = 0; entry && i < member; ++i)
        entry = entry->next;

    *hidInterface = HidInterface();
    hidInterface->member = member;
    if (!entry)
        return 0;
    // The path is the hidraw node, which every collection of its device shares.
    hidInterface->path = entry->path;
    // The serial number tells two panels apart on one port, where the hidraw node does not.
    hidInterface->owned = SerialInUtf8(entry->serial_number);
    hidInterface->serial = static_cast<const char*>(hidInterface->owned);
    hidInterface->vendorId = entry->vendor_id;
    hidInterface->productId = entry->product_id;
    hidInterface->identified = 1;
    hidInterface->usagePage = entry->usage_page;
    hidInterface->described = 1;
    return 1;
}

void ReleaseHidInterface(HidInterface* hidInterface) {
    std::free(hidInterface->owned);
    hidInterface->owned = nullptr;
    hidInterface->path = nullptr;
    hidInterface->serial = nullptr;
}

// Desired access has no counterpart: hidraw serves feature reports only on a node opened for
// reading and writing, which is what the node's permissions (the udev rule) must grant.
HANDLE OpenHidInterface(HidInterfaceList*, HidInterface* hidInterface) {
    errno = 0;
    hid_device* device = hid_open_path(hidInterface->path);
    if (!device) {
        lastError = ErrorOf(errno);
        return INVALID_HANDLE_VALUE;
    }
    return device;
}

int DescribeHidInterface(HANDLE, HidInterface* hidInterface) {
    return hidInterface->described;
}

extern "C" {

void WINAPI Sleep(DWORD dwMilliseconds) {
    timespec wait = {static_cast<time_t>(dwMilliseconds / 1000),
                     static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

DWORD WINAPI GetTickCount(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

DWORD WINAPI GetLastError(void) {
    return lastError;
}

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT) {
    ShowMessageOnTerminal(lpCaption ? lpCaption : "Error", lpText ? lpText : "");
    return 1; // IDOK
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    hid_device* device = DeviceOf(hObject);
    if (!device)
        return FALSE;
    hid_close(device);
    return TRUE;
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
    hid_device* device = DeviceOf(HidDeviceObject);
    if (!device || !ReportBuffer)
        return FALSE;
    // The report ID leads the buffer, as hidraw and the device expect it.
    return hid_send_feature_report(device, static_cast<const unsigned char*>(ReportBuffer),
                                   ReportBufferLength) >= 0;
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
    hid_device* device = DeviceOf(HidDeviceObject);
    if (!device || !ReportBuffer)
        return FALSE;
    return hid_get_feature_report(device, static_cast<unsigned char*>(ReportBuffer),
                                  ReportBufferLength) >= 0;
}

} // extern "C"
