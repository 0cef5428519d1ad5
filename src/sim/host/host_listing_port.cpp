// The HID port as hidapi and WebHID present it, over the host stand-in's simulated bus: every
// interface listed with its identifiers and usage page, so that only the one that discovery picks
// is opened. Tests link it in place of the Windows backend to see what those platforms do.
#include "platform/hid_port.h"
#include "sim/host/host_platform.h"
#include "sim/simulated_win32.h"

#include <cstddef>

using hostplatform::CurrentBus;

int OpenHidInterfaceList(HidInterfaceList* list) {
    long made = CurrentBus().MakeList();
    list->entries = sim::FromId<void*>(made);
    return made != 0;
}

void CloseHidInterfaceList(HidInterfaceList* list) {
    CurrentBus().DestroyList(sim::IdOf(list->entries));
    list->entries = nullptr;
}

int GetHidInterface(HidInterfaceList* list, DWORD member, HidInterface* hidInterface) {
    sim::SimulatedBus& bus = CurrentBus();
    int interfaceIndex =
        bus.EnumerateInterface(sim::IdOf(list->entries), static_cast<long>(member));

    *hidInterface = HidInterface();
    hidInterface->member = member;
    if (interfaceIndex < 0)
        return 0;
    const sim::SimulatedInterface& listed =
        bus.interfaces[static_cast<std::size_t>(interfaceIndex)];
    hidInterface->path = listed.devicePath.c_str();
    hidInterface->serial = listed.serial.empty() ? nullptr : listed.serial.c_str();
    hidInterface->vendorId = listed.vendorId;
    hidInterface->productId = listed.productId;
    hidInterface->identified = 1;
    hidInterface->usagePage = listed.usagePage;
    hidInterface->described = 1;
    return 1;
}

void ReleaseHidInterface(HidInterface* hidInterface) {
    hidInterface->path = nullptr;
    hidInterface->serial = nullptr;
}

HANDLE OpenHidInterface(HidInterfaceList* list, HidInterface* hidInterface) {
    sim::SimulatedBus& bus = CurrentBus();
    long handle = bus.OpenInterface(
        bus.ListMember(sim::IdOf(list->entries), static_cast<long>(hidInterface->member)));
    return handle ? sim::FromId<HANDLE>(handle) : INVALID_HANDLE_VALUE;
}

int DescribeHidInterface(HANDLE, HidInterface* hidInterface) {
    return hidInterface->described;
}
