"""The kernel HID lab, written as a program: the real touchpatch programs and the web page against
the one controller model behind uhid devices, and behind USB devices on vhci_hcd that usbhid binds,
on a real Linux kernel, in a QEMU guest.

- table: the end-to-end scenarios of tests/scenarios.json, which every tier reads;
- trace: the one reader of the devices' traces;
- runs: what the lab runs, on which platform, and what each run must show;
- devices: touchpatch-uhid or touchpatch-usb, which present the devices;
- runners: one per front end: Wine, Linux, the page in Chromium;
- judge: a verdict with its cause;
- guest: inside the guest, the runs in groups, retried by cause, a result file each;
- host: on this machine, the prefix, the lab's folder and the boot;
- windows, page: the X window watch and the page's driver, also run on their own by other scripts.

Only Python's standard library (and python3-xlib for the window watch).
"""
