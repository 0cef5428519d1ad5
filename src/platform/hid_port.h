// How discovery meets the machine's HID interfaces: a list of those present, each a record of
// what the platform's listing tells about it, and the open that makes one usable. Feature reports
// and closing go through the handle with Windows' own calls (win32.h).
//
// Windows lists paths alone (the setup API) and tells identifiers and usage page only through an
// open handle (the HID class driver); hidapi and WebHID list them with each top-level collection,
// so that nothing needs opening to be known. Each platform fills in what its listing knows; the
// open and the describe call fill in the rest, through a handle.
#pragma once

#include "platform/win32.h"

// An open list of the present HID interfaces.
struct HidInterfaceList {
    GUID interfaceClass; // Windows' HID class, for the setup API
    void* entries;       // the platform's own list
};

// One interface of a list: valid until ReleaseHidInterface, and no longer than its list.
struct HidInterface {
    DWORD member;     // its index in the list
    const char* path; // the platform's name for it; null when it could not be had
    // The device's serial number where the platform tells it apart from the path (hidapi, from
    // the kernel's HID_UNIQ); null where it does not, or where the device has none. Windows'
    // path already holds it.
    const char* serial;
    int identified; // vendorId and productId are known
    USHORT vendorId;
    USHORT productId;
    int described; // usagePage and featureReportLength are known
    USHORT usagePage;
    USHORT featureReportLength; // 0 where the platform does not tell it
    void* owned;                // what the platform took for the record
};

// Makes the list of the present HID interfaces. Returns 1, or 0 when no list can be had.
int OpenHidInterfaceList(HidInterfaceList* list);
void CloseHidInterfaceList(HidInterfaceList* list);

// The interface at `member`, from 0. Returns 0 past the last (or when the listing fails there);
// otherwise 1 with `hidInterface` filled in, its path null when the interface cannot be named.
// Either way ReleaseHidInterface takes it back.
int GetHidInterface(HidInterfaceList* list, DWORD member, HidInterface* hidInterface);
void ReleaseHidInterface(HidInterface* hidInterface);

// Opens the interface with no access rights, shared for reading and writing, as a HANDLE for
// HidD_SetFeature, HidD_GetFeature and CloseHandle, and reads its identifiers from it where the
// listing did not tell them. INVALID_HANDLE_VALUE when it would not open, with GetLastError
// telling why.
HANDLE OpenHidInterface(HidInterfaceList* list, HidInterface* hidInterface);

// Fills in the usage page and report length where the listing did not tell them, through the open
// handle. Returns 1 when they are known.
int DescribeHidInterface(HANDLE device, HidInterface* hidInterface);
