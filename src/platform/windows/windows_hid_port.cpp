// The HID port on Windows: the setup API lists the HID interfaces by path alone, and the HID class
// driver tells an interface's identifiers and capabilities through a handle opened on it. The host
// stand-in and the simulated DLLs answer the same calls.
#include "platform/windows/windows_hid_port.h"
#include "platform/hid_port.h"

#include <cstdlib>

int OpenHidInterfaceList(HidInterfaceList* list) {
    HidD_GetHidGuid(&list->interfaceClass);
    HDEVINFO devices = SetupDiGetClassDevsA(&list->interfaceClass, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    list->entries = devices;
    return devices != INVALID_HANDLE_VALUE;
}

void CloseHidInterfaceList(HidInterfaceList* list) {
    SetupDiDestroyDeviceInfoList(list->entries);
}

int GetHidInterface(HidInterfaceList* list, DWORD member, HidInterface* hidInterface) {
    SP_DEVICE_INTERFACE_DATA interfaceData;
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = nullptr;
    DWORD requiredSize = 0;

    *hidInterface = HidInterface();
    hidInterface->member = member;
    interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    if (!SetupDiEnumDeviceInterfaces(list->entries, nullptr, &list->interfaceClass, member,
                                     &interfaceData))
        return 0;

    // The size query always reports an insufficient buffer; only the size it sets counts. One
    // too small for the record's fixed part would have cbSize or the path written past the end.
    SetupDiGetDeviceInterfaceDetailA(list->entries, &interfaceData, nullptr, 0, &requiredSize,
                                     nullptr);
    if (requiredSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return 1;
    detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::malloc(requiredSize));
    if (detail == nullptr)
        return 1;
    hidInterface->owned = detail;
    // cbSize is the fixed part alone: 5 bytes in a 32-bit process, 8 in a 64-bit one.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(list->entries, &interfaceData, detail, requiredSize,
                                         nullptr, nullptr))
        hidInterface->path = detail->DevicePath;
    return 1;
}

void ReleaseHidInterface(HidInterface* hidInterface) {
    std::free(hidInterface->owned);
}

HANDLE OpenHidInterface(HidInterfaceList*, HidInterface* hidInterface) {
    HIDD_ATTRIBUTES attributes;

    // Access 0 opens even collections that the system holds exclusively (keyboards, mice and
    // touch input); feature reports and attributes need no more.
    HANDLE device = CreateFileA(hidInterface->path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    attributes.Size = sizeof(HIDD_ATTRIBUTES);
    if (HidD_GetAttributes(device, &attributes)) {
        hidInterface->vendorId = attributes.VendorID;
        hidInterface->productId = attributes.ProductID;
        hidInterface->identified = 1;
    }
    return device;
}

int DescribeHidInterface(HANDLE device, HidInterface* hidInterface) {
    HIDP_CAPS caps;

    if (!QueryHidCaps(device, &caps))
        return 0;
    hidInterface->usagePage = caps.UsagePage;
    hidInterface->featureReportLength = caps.FeatureReportByteLength;
    hidInterface->described = 1;
    return 1;
}

int QueryHidCaps(HANDLE handle, HIDP_CAPS* caps) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;

    if (HidD_GetPreparsedData(handle, &preparsed) != TRUE)
        return 0;
    NTSTATUS status = HidP_GetCaps(preparsed, caps);
    HidD_FreePreparsedData(preparsed);
    return status == HIDP_STATUS_SUCCESS;
}
