// The platform on Linux: the setup API and the HID class driver over hidapi's hidraw backend, with
// one interface per top-level collection as Windows has; kernel32's waits, clock and handles; and
// the message box on the terminal. The records and the invalid-handle conventions are Windows'
// own, so the system's code runs here unchanged.
#include "platform/collection_interfaces.h"
#include "platform/terminal.h"
#include "platform/win32.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Windows keeps the last error per thread; so does this platform.
thread_local DWORD lastError = 0;

struct DeviceList {
    hid_device_info* devices;
};

struct OpenDevice {
    hid_device* device;
    USHORT usagePage;
    USHORT usage;
};

hid_device_info* EntryAt(const DeviceList* list, std::size_t index) {
    hid_device_info* entry = list->devices;
    for (std::size_t i = 0; entry && i < index; ++i)
        entry = entry->next;
    return entry;
}

// One hidraw node carries every top-level collection of its device, so an interface's path names
// the node and, behind '#', the collection: identifiers and usage page in the way Windows paths
// spell them, and the usage.
std::string InterfacePath(const hid_device_info* entry) {
    char collection[64];
    std::snprintf(collection, sizeof collection, "#vid_%04x&pid_%04x&up_%04x&u_%04x",
                  entry->vendor_id, entry->product_id, entry->usage_page, entry->usage);
    return entry->path + std::string(collection);
}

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
        return ErrorGenFailure;
    }
}

OpenDevice* OpenOf(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : static_cast<OpenDevice*>(handle);
}

} // namespace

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

// Desired access has no counterpart: hidraw serves feature reports only on a node opened for
// reading and writing, which is what the node's permissions (the udev rule) must grant.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                          HANDLE) {
    unsigned vendorId = 0;
    unsigned productId = 0;
    unsigned usagePage = 0;
    unsigned usage = 0;
    const char* collection = lpFileName ? std::strchr(lpFileName, '#') : nullptr;
    if (!collection || std::sscanf(collection, "#vid_%4x&pid_%4x&up_%4x&u_%4x", &vendorId,
                                   &productId, &usagePage, &usage) != 4) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::string node(lpFileName, collection);
    errno = 0;
    hid_device* device = hid_open_path(node.c_str());
    if (!device) {
        lastError = ErrorOf(errno);
        return INVALID_HANDLE_VALUE;
    }
    return new OpenDevice{device, static_cast<USHORT>(usagePage), static_cast<USHORT>(usage)};
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    OpenDevice* open = OpenOf(hObject);
    if (!open)
        return FALSE;
    hid_close(open->device);
    delete open;
    return TRUE;
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags) {
    const DWORD wanted = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
    if (!ClassGuid || std::memcmp(ClassGuid, &HidInterfaceClass, sizeof(GUID)) != 0 ||
        (Flags & wanted) != wanted || hid_init() != 0)
        return INVALID_HANDLE_VALUE;
    // All devices; an empty list is no error.
    return new DeviceList{hid_enumerate(0, 0)};
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID*,
                                        DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    auto* list = static_cast<DeviceList*>(DeviceInfoSet);
    if (DeviceInfoSet == INVALID_HANDLE_VALUE || !DeviceInterfaceData ||
        DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return FALSE;
    if (!EntryAt(list, MemberIndex)) {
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
    auto* list = static_cast<DeviceList*>(DeviceInfoSet);
    long member = MemberOfRecord(DeviceInterfaceData);
    if (DeviceInfoSet == INVALID_HANDLE_VALUE || member < 0)
        return FALSE;
    const hid_device_info* entry = EntryAt(list, static_cast<std::size_t>(member));
    if (!entry)
        return FALSE;
    return FillInterfaceDetail(InterfacePath(entry).c_str(), DeviceInterfaceDetailData,
                               DeviceInterfaceDetailDataSize, RequiredSize, &lastError);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    if (DeviceInfoSet == INVALID_HANDLE_VALUE)
        return FALSE;
    auto* list = static_cast<DeviceList*>(DeviceInfoSet);
    hid_free_enumeration(list->devices);
    delete list;
    return TRUE;
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    OpenDevice* open = OpenOf(HidDeviceObject);
    if (!open || !Attributes || Attributes->Size != sizeof(HIDD_ATTRIBUTES))
        return FALSE;
    // Read from the open node itself, not from its path.
    const hid_device_info* info = hid_get_device_info(open->device);
    if (!info)
        return FALSE;
    Attributes->VendorID = info->vendor_id;
    Attributes->ProductID = info->product_id;
    Attributes->VersionNumber = info->release_number;
    return TRUE;
}

BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    OpenDevice* open = OpenOf(HidDeviceObject);
    if (!open || !PreparsedData)
        return FALSE;
    *PreparsedData = NewCollectionPreparsedData(open->usagePage, open->usage);
    return TRUE;
}

BOOLEAN WINAPI HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
    OpenDevice* open = OpenOf(HidDeviceObject);
    if (!open || !ReportBuffer)
        return FALSE;
    // The report ID leads the buffer, as hidraw and the device expect it.
    return hid_send_feature_report(open->device, static_cast<const unsigned char*>(ReportBuffer),
                                   ReportBufferLength) >= 0;
}

BOOLEAN WINAPI HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                               ULONG ReportBufferLength) {
    OpenDevice* open = OpenOf(HidDeviceObject);
    if (!open || !ReportBuffer)
        return FALSE;
    return hid_get_feature_report(open->device, static_cast<unsigned char*>(ReportBuffer),
                                  ReportBufferLength) >= 0;
}

} // extern "C"
