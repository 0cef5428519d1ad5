/*
 * Stands in for the setup API and HID parser calls on platforms whose listing already tells each
 * collection. An interface record carries its list index in Reserved, a detail query answers with
 * the path's size and then the path, and preparsed data is a heap CollectionCaps holding the
 * collection's usage page and usage until HidD_FreePreparsedData deletes it.
 */
#include "platform/collection_interfaces.h"

#include <cstddef>
#include <cstring>

namespace {

struct CollectionCaps {
    USHORT usagePage;
    USHORT usage;
};

} // namespace

// {4D1E55B2-F16F-11CF-88CB-001111000030}, the HID device interface class.
const GUID HidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

void FillInterfaceRecord(PSP_DEVICE_INTERFACE_DATA record, DWORD memberIndex) {
    record->InterfaceClassGuid = HidInterfaceClass;
    record->Flags = 1; // SPINT_ACTIVE
    // Stored plus one so that a zeroed record reads as none: member 0 is kept as 1, and
    // MemberOfRecord gives back 0.
    record->Reserved = static_cast<ULONG_PTR>(memberIndex) + 1;
}

long MemberOfRecord(const SP_DEVICE_INTERFACE_DATA* record) {
    if (!record || record->Reserved == 0)
        return -1;
    return static_cast<long>(record->Reserved - 1);
}

BOOL FillInterfaceDetail(const char* path, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                         DWORD detailSize, PDWORD requiredSize, DWORD* lastError) {
    const std::size_t pathSize = std::strlen(path) + 1;
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + pathSize);
    if (requiredSize)
        *requiredSize = needed;
    // A null detail is the size query; it and a short buffer both fail with
    // ErrorInsufficientBuffer after the size is told.
    if (!detail || detailSize < needed) {
        *lastError = ErrorInsufficientBuffer;
        return FALSE;
    }
    // A wrong cbSize fails without touching lastError.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return FALSE;
    std::memcpy(detail->DevicePath, path, pathSize);
    return TRUE;
}

PHIDP_PREPARSED_DATA NewCollectionPreparsedData(USHORT usagePage, USHORT usage) {
    return reinterpret_cast<PHIDP_PREPARSED_DATA>(new CollectionCaps{usagePage, usage});
}

extern "C" {

void WINAPI HidD_GetHidGuid(LPGUID HidGuid) {
    *HidGuid = HidInterfaceClass;
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    delete reinterpret_cast<CollectionCaps*>(PreparsedData);
    return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    const auto* preparsed = reinterpret_cast<const CollectionCaps*>(PreparsedData);
    if (!preparsed || !Capabilities)
        return static_cast<NTSTATUS>(0xC0110001u); // HIDP_STATUS_INVALID_PREPARSED_DATA
    // Every field but usage and usage page stays 0.
    std::memset(Capabilities, 0, sizeof *Capabilities);
    Capabilities->Usage = preparsed->usage;
    Capabilities->UsagePage = preparsed->usagePage;
    // Neither hidapi 0.13 nor WebHID tells report lengths; 0 says "not known", and the system
    // never reads them.
    return HIDP_STATUS_SUCCESS;
}

} // extern "C"
