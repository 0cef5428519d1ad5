#include "hidlink/controller_discovery.h"

#include <cstring>

namespace {

const ControllerIdentifiers SupportedControllerTable[] = {{0x1234, 0x8888}, {0x1BFD, 0x1688}};
const unsigned SupportedControllerCount =
    sizeof SupportedControllerTable / sizeof SupportedControllerTable[0];

// Whether what the listing told already rules the interface out, so that it need not be opened.
int ListingRulesOut(const HidInterface* hidInterface) {
    if (hidInterface->identified &&
        !IsSupportedController(hidInterface->vendorId, hidInterface->productId))
        return 1;
    return hidInterface->described && hidInterface->usagePage != VendorDefinedUsagePage;
}

HANDLE KeepTouchController(void*, HidInterfaceList* list, HidInterface* hidInterface) {
    if (ListingRulesOut(hidInterface))
        return INVALID_HANDLE_VALUE;
    HANDLE device = OpenHidInterface(list, hidInterface);
    if (device == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    // What the listing did not tell, from the open interface: the capabilities only of a
    // supported controller's interface.
    if (hidInterface->identified &&
        IsSupportedController(hidInterface->vendorId, hidInterface->productId) &&
        (hidInterface->described || DescribeHidInterface(device, hidInterface)) &&
        hidInterface->usagePage == VendorDefinedUsagePage)
        return device;
    CloseHandle(device);
    return INVALID_HANDLE_VALUE;
}

// Notes the first controller's command collection that the listing names and that may not be
// opened. Windows lists paths alone, but there an open with access 0 is never refused.
HANDLE NoteInaccessibleController(void* context, HidInterfaceList* list,
                                  HidInterface* hidInterface) {
    auto* found = static_cast<InaccessibleController*>(context);
    if (found->path[0] != '\0' || !IsTouchControllerInterface(hidInterface))
        return INVALID_HANDLE_VALUE;
    HANDLE device = OpenHidInterface(list, hidInterface);
    if (device != INVALID_HANDLE_VALUE) {
        CloseHandle(device);
        return INVALID_HANDLE_VALUE;
    }
    // Only a refusal is worth naming: a controller that vanished, or hangs (Chromium will not open
    // a device while its last request is still pending in the kernel), is one that did not answer.
    DWORD error = GetLastError();
    if (!IsRefusedOpen(error))
        return INVALID_HANDLE_VALUE;
    found->error = error;
    std::strncpy(found->path, hidInterface->path, InaccessiblePathCapacity - 1);
    return INVALID_HANDLE_VALUE;
}

struct ListedControllerName {
    char* path;
    unsigned capacity;
};

HANDLE NoteListedController(void* context, HidInterfaceList*, HidInterface* hidInterface) {
    auto* name = static_cast<ListedControllerName*>(context);
    if (name->path[0] == '\0' && IsTouchControllerInterface(hidInterface)) {
        std::strncpy(name->path, hidInterface->path, name->capacity - 1);
        name->path[name->capacity - 1] = '\0';
    }
    return INVALID_HANDLE_VALUE;
}

} // namespace

int IsRefusedOpen(DWORD error) {
    return error == ERROR_ACCESS_DENIED;
}

int IsSupportedController(USHORT vendorId, USHORT productId) {
    return IsListedPair(SupportedControllerTable, SupportedControllerCount, vendorId, productId);
}

int SupportedControllerAt(unsigned index, ControllerIdentifiers* identifiers) {
    if (index >= SupportedControllerCount)
        return 0;
    *identifiers = SupportedControllerTable[index];
    return 1;
}

int IsTouchControllerInterface(const HidInterface* hidInterface) {
    return hidInterface->identified &&
           IsSupportedController(hidInterface->vendorId, hidInterface->productId) &&
           hidInterface->described && hidInterface->usagePage == VendorDefinedUsagePage;
}

namespace {

// The walk itself: returns 0 when no list could be had, with `found` left invalid.
int Walk(HidInterfaceVisitor visitor, void* context, HANDLE* kept) {
    HANDLE found = INVALID_HANDLE_VALUE;
    HidInterfaceList list;
    HidInterface hidInterface;

    *kept = INVALID_HANDLE_VALUE;
    if (!OpenHidInterfaceList(&list))
        return 0;
    for (DWORD member = 0; found == INVALID_HANDLE_VALUE; ++member) {
        int listed = GetHidInterface(&list, member, &hidInterface);
        // An interface that cannot be named is passed over; the walk goes on.
        if (listed && hidInterface.path != nullptr)
            found = visitor(context, &list, &hidInterface);
        ReleaseHidInterface(&hidInterface);
        if (!listed)
            break;
    }
    CloseHidInterfaceList(&list);
    *kept = found;
    return 1;
}

} // namespace

HANDLE WalkHidInterfaces(HidInterfaceVisitor visitor, void* context) {
    HANDLE kept;
    Walk(visitor, context, &kept);
    return kept;
}

int WalkEveryHidInterface(HidInterfaceVisitor visitor, void* context) {
    HANDLE kept;
    return Walk(visitor, context, &kept);
}

HANDLE OpenTouchController() {
    return WalkHidInterfaces(KeepTouchController, nullptr);
}

void NameListedController(char* path, unsigned capacity) {
    ListedControllerName name = {path, capacity};
    path[0] = '\0';
    WalkHidInterfaces(NoteListedController, &name);
}

int FindInaccessibleController(InaccessibleController* found) {
    std::memset(found, 0, sizeof *found);
    if (!WalkEveryHidInterface(NoteInaccessibleController, found)) {
        found->error = GetLastError();
        return -1;
    }
    return found->path[0] != '\0';
}
