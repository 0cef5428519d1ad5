// Finding the touch controller's command collection among the machine's HID device interfaces.
#pragma once

#include "platform/hid_port.h"
#include "platform/win32.h"

// Walks the present HID interfaces from the first and returns an open handle to the first that
// belongs to a supported controller and carries its vendor-defined collection; the caller closes
// it. Returns INVALID_HANDLE_VALUE when there is none. Nothing is remembered between calls.
HANDLE OpenTouchController();

// The usage page of the controller's command collection.
const USHORT VendorDefinedUsagePage = 0xFF00;

// A vendor and product identifier pair of a supported controller.
struct ControllerIdentifiers {
    USHORT vendorId;
    USHORT productId;
};

// Whether the pair is one of `table`'s: the identifiers bind as pairs.
inline int IsListedPair(const ControllerIdentifiers* table, unsigned count, USHORT vendorId,
                        USHORT productId) {
    for (unsigned i = 0; i < count; ++i) {
        if (table[i].vendorId == vendorId && table[i].productId == productId)
            return 1;
    }
    return 0;
}

// Whether the identifiers are one of the supported controllers' pairs.
int IsSupportedController(USHORT vendorId, USHORT productId);

// The supported pair at `index`, from 0, for front ends that must name them to the platform
// beforehand (a browser's device chooser). Returns 0 past the last.
int SupportedControllerAt(unsigned index, ControllerIdentifiers* identifiers);

// Whether what is known of the interface makes it the controller's command collection: a
// supported pair on the vendor-defined usage page.
int IsTouchControllerInterface(const HidInterface* hidInterface);

// Called for every interface of a walk that the platform could name, with its list for opening
// it. Returns a handle that it opened to keep, which ends the walk, or INVALID_HANDLE_VALUE after
// closing whatever it opened.
typedef HANDLE (*HidInterfaceVisitor)(void* context, HidInterfaceList* list,
                                      HidInterface* hidInterface);

// Walks the present HID interfaces from the first. Returns the kept handle, or
// INVALID_HANDLE_VALUE.
HANDLE WalkHidInterfaces(HidInterfaceVisitor visitor, void* context);

// The same walk for a visitor that keeps nothing, for front ends that must tell a listing that
// failed from an empty one. Returns 0 when no list could be had, with GetLastError telling why.
int WalkEveryHidInterface(HidInterfaceVisitor visitor, void* context);

// Copies the path of the first interface that the listing alone shows to be a controller's
// command collection, opening nothing; leaves `path` empty when there is none (and where the
// listing tells paths alone, as on Windows). For a lock on the controller's own device.
void NameListedController(char* path, unsigned capacity);

// Whether an open that failed with `error` was refused: the device is there, but this user may
// not open it. Windows opens with access 0, which nothing refuses; Linux and the browser refuse for
// want of permission, and no platform says that another program holds a device.
int IsRefusedOpen(DWORD error);

// A supported controller's command collection that is present but would not open.
const int InaccessiblePathCapacity = 512;
struct InaccessibleController {
    char path[InaccessiblePathCapacity]; // the platform's name for it, cut short if longer
    DWORD error;                         // why, as GetLastError told it
};

// Looks for a controller's command collection that the listing names but that would not open, as
// one that this user may not open. Returns 1 with `found` filled in, 0 with its path empty, or -1
// when no list could be had, with `found->error` telling why.
int FindInaccessibleController(InaccessibleController* found);
