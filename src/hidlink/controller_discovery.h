// Finding the touch controller's command collection among the machine's HID device interfaces.
#pragma once

#include "platform/win32.h"

// Walks the present HID interfaces from the first and returns an open handle to the first that
// belongs to a supported controller and carries its vendor-defined collection; the caller closes
// it. Returns INVALID_HANDLE_VALUE when there is none. Nothing is remembered between calls.
HANDLE OpenTouchController();

// The usage page of the controller's command collection.
const USHORT VendorDefinedUsagePage = 0xFF00;

// Whether the identifiers are one of the supported controllers' pairs.
int IsSupportedController(const HIDD_ATTRIBUTES& attributes);

// The supported pair at `index`, from 0, into `attributes`, for front ends that must name them to
// the platform beforehand (a browser's device chooser). Returns 0 past the last.
int SupportedControllerAt(unsigned index, HIDD_ATTRIBUTES* attributes);

// Called for every interface whose path could be had, with the handle opened on it with access 0
// and shared read and write, or INVALID_HANDLE_VALUE when it would not open. Returns 1 to keep
// the handle, which ends the walk.
typedef int (*HidInterfaceVisitor)(void* context, const char* devicePath, HANDLE device);

// Walks the present HID interfaces from the first, opening one at a time; the walk closes every
// handle the visitor does not keep. Returns the kept handle, or INVALID_HANDLE_VALUE.
HANDLE WalkHidInterfaces(HidInterfaceVisitor visitor, void* context);

// Fills `caps` for an open HID handle. Returns 1 only when it did; the preparsed data is freed
// whenever it was obtained.
int QueryHidCaps(HANDLE handle, HIDP_CAPS* caps);
