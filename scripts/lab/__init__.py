"""The kernel HID lab: the real touchpatch programs and the web page against the one controller
model behind uhid devices, and behind USB devices on vhci_hcd that usbhid binds, on a real Linux
kernel, in a QEMU guest, where pytest runs its cases.

- table: the end-to-end scenarios of tests/scenarios.json, which every tier reads;
- trace: the one reader of the devices' traces;
- runs: what the lab runs, on which platform, what each run must show, and which runs another
  run already proves;
- devices: touchpatch-uhid or touchpatch-usb, which present the devices;
- runners: one per front end: Wine, Linux, the page in Chromium;
- judge: a verdict with its cause;
- test_lab, conftest: the cases under pytest in the guest, with their fixtures;
- guest: inside the guest, pytest over the cases of the builds given;
- host: on this machine, the prefix, the lab's folder and the boot;
- windows, page: the X window watch and the page's driver, also run on their own by other scripts.

Python's standard library, pytest (with pytest-timeout and pytest-rerunfailures) and python3-xlib
for the window watch.
"""
