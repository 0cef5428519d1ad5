// touchpatch-usb: the simulated bus and touch controller presented to the Linux kernel as USB
// devices, one per bus interface, through the USB/IP virtual host controller (vhci_hcd). usbhid
// binds the devices as it binds real ones, so the programs above reach the controller model
// through hidraw, the HID core, usbhid and control transfers on endpoint 0. Otherwise as
// touchpatch-uhid: until SIGINT or SIGTERM, the next scenario on SIGHUP.
#include "sim/kernel/kernel_face.h"
#include "sim/usb/usb_transport.h"

namespace {

const char Usage[] =
    "usage: touchpatch-usb [options]\n"
    "Presents the simulated touch controller and its decoys as full-speed USB HID devices on\n"
    "this kernel's USB/IP virtual host controller (vhci_hcd), answering each control transfer\n"
    "from the controller model, until SIGINT or SIGTERM. Needs vhci_hcd and usbhid (root).\n\n"
    "%s";

} // namespace

int main(int argc, char** argv) {
    auto transport = sim::MakeUsbTransport();
    return sim::RunFace("touchpatch-usb", Usage, "usb", argc, argv, *transport);
}
