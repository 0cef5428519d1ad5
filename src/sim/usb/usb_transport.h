// The USB face's transport to the kernel: each bus interface a full-speed USB HID device on
// vhci_hcd, bound by usbhid as a real one is.
#pragma once

#include "sim/kernel/kernel_face.h"

#include <memory>
#include <vector>

namespace sim {

// Create attaches each device to vhci_hcd on a port of its own; given `sockets`, one per device,
// it takes them as the devices instead (their other ends speak USB/IP as vhci_hcd would).
std::unique_ptr<FaceTransport> MakeUsbTransport(std::vector<int> sockets = {});

} // namespace sim
