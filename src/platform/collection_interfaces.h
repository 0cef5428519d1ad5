// What the platforms that present one interface per top-level collection share (Linux over
// hidapi, the browser over WebHID): the HID interface class, the interface and detail records, and
// preparsed data that is the collection's usage page and usage, named in the interface's path.
#pragma once

#include "platform/win32.h"

extern const GUID HidInterfaceClass;

const DWORD ErrorGenFailure = 31;
const DWORD ErrorInsufficientBuffer = 122;
const DWORD ErrorNoMoreItems = 259;

// Marks `record` as the active HID interface at `memberIndex` of its list.
void FillInterfaceRecord(PSP_DEVICE_INTERFACE_DATA record, DWORD memberIndex);

// The member index that FillInterfaceRecord put in `record`; -1 for none.
long MemberOfRecord(const SP_DEVICE_INTERFACE_DATA* record);

// Answers SetupDiGetDeviceInterfaceDetailA for an interface whose path is `path`: the required
// size always, the record only when `detail` has room and a right cbSize. Sets `lastError` when
// the room is short, as the size query expects.
BOOL FillInterfaceDetail(const char* path, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                         DWORD detailSize, PDWORD requiredSize, DWORD* lastError);

// Preparsed data for a collection; HidD_FreePreparsedData frees it, HidP_GetCaps reads it.
PHIDP_PREPARSED_DATA NewCollectionPreparsedData(USHORT usagePage, USHORT usage);
