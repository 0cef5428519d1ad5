// What the Windows backend of the HID port offers beyond the port itself.
#pragma once

#include "platform/win32.h"

// Fills `caps` for an open HID handle. Returns 1 only when it did; the preparsed data is freed
// whenever it was obtained.
int QueryHidCaps(HANDLE handle, HIDP_CAPS* caps);
