#!/usr/bin/python3
"""The kernel-e2e tier: the real programs against the simulated controller behind uhid devices, and
behind USB devices that usbhid binds, on a real Linux kernel, in the kernel HID lab
(scripts/kernel-lab.sh), with nothing of ours between them and the device: touchpatch.exe and
touchpatch-cli.exe, i686 and x86-64, under Wine's own setupapi, hid, hidclass and winebus (no DLL
override); the Linux touchpatch and touchpatch-cli through hidraw; and the web page in Debian's
Chromium through its WebHID, granted the controller by a managed policy. One lab run boots three
guests at once, a processor each (the Ansible plays; the 32-bit Windows build; the rest of the
Linux build with the 64-bit Windows build: see lab.host.guest_phases), and then one for the page;
together they run every run for every build. The program is the package in scripts/lab/, whose
cases pytest runs in the guest.

usage:
  kernel-e2e.py run RESULTS TOOLS BUILD... [-- RUN...]
      boots the guests and runs each build's runs (default: those of the test command; "all":
      also those marked proven_elsewhere, which another run already proves), with the
      devices of touchpatch-uhid and touchpatch-usb from the folder TOOLS, and the
      programs of each BUILD folder: a Windows build (touchpatch.exe, touchpatch-cli.exe), the
      host build (touchpatch, touchpatch-cli, linux-descriptor-check and the .deb) or the web
      page's site; makes a fresh Wine prefix in RESULTS first when a Windows build is among
      them. In each guest pytest runs the cases (scripts/lab/test_lab.py); each run leaves
      RESULTS/<platform>.<run>.log and .trace, the web page's a screenshot, .png, too, and each
      guest a JUnit report, RESULTS/<guest>.junit.xml.
  kernel-e2e.py check RESULTS PLATFORM RUN
      prints one run's log and verdict, and exits 0 only when it passed
  kernel-e2e.py list [--all] [PLATFORM]
      the runs of the test command (--all: every run)
"""
import argparse
import glob
import os
import sys
from xml.etree import ElementTree

# No bytecode beside the sources: the tests leave nothing outside their build folder.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from lab import guest, host, runs  # noqa: E402


def split_builds(arguments):
    if "--" in arguments:
        at = arguments.index("--")
        return arguments[:at], arguments[at + 1:]
    return arguments, []


def check(results, platform, name):
    """Prints one run's log and its case's verdict from the guests' JUnit reports: 0 only when the
    case passed, run again or not."""
    case = f"test_run[{platform}.{name}]"
    log = os.path.join(results, f"{platform}.{name}.log")
    if os.path.exists(log):
        with open(log, errors="replace") as text:
            sys.stdout.write(text.read())
    for report in sorted(glob.glob(os.path.join(results, "*.junit.xml"))):
        for testcase in ElementTree.parse(report).iter("testcase"):
            if testcase.get("name") != case:
                continue
            for first_try in testcase.iter("property"):
                if first_try.get("name") == "first-try":
                    print(f"(run again, alone, after a fault of the test bed: "
                          f"{first_try.get('value')})")
            faults = [part for part in testcase if part.tag in ("failure", "error", "skipped")]
            for fault in faults:
                print(f"FAIL ({name}): {fault.tag}: {fault.get('message')}")
            return 1 if faults else 0
    print(f"FAIL ({name}): no case {case} in the lab's reports (did the guest boot?)")
    return 1


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("run", "guest"):  # guest: what the booted guest runs
        booting = commands.add_parser(name)
        if name == "guest":
            booting.add_argument("--name", required=True, help="the guest's, for its report")
            booting.add_argument("--marks", default="", help="a marker expression: its cases")
        booting.add_argument("results")
        booting.add_argument("tools")
        booting.add_argument("builds", nargs="+")
    checking = commands.add_parser("check")
    for name in ("results", "platform", "run"):
        checking.add_argument(name)
    listing = commands.add_parser("list")
    listing.add_argument("--all", action="store_true")
    listing.add_argument("platform", nargs="?", choices=runs.PLATFORMS)
    # The runs chosen come after "--", beyond what the options are parsed from.
    before, chosen = split_builds(arguments)
    given = parser.parse_args(before)
    if given.command == "run":
        return host.run(given.results, os.path.realpath(given.tools), given.builds, chosen)
    if given.command == "guest":
        return guest.guest(given.results, given.tools, given.builds, chosen,
                           os.path.dirname(os.path.abspath(__file__)), given.name, given.marks)
    if given.command == "check":
        return check(given.results, given.platform, given.run)
    platforms = [given.platform] if given.platform else list(runs.PLATFORMS)
    print(" ".join(" ".join(runs.names_for(platform, given.all)) for platform in platforms))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
