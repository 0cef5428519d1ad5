#!/usr/bin/python3
"""The kernel-e2e tier: the real programs against the simulated controller behind uhid devices, and
behind USB devices that usbhid binds, on a real Linux kernel, in the kernel HID lab
(scripts/kernel-lab.sh), with nothing of ours between them and the device: touchpatch.exe and
touchpatch-cli.exe, i686 and x86-64, under Wine's own setupapi, hid, hidclass and winebus (no DLL
override); the Linux touchpatch and touchpatch-cli through hidraw; and the web page in Debian's
Chromium through its WebHID, granted the controller by a managed policy. One lab run boots a guest
for the Linux build and one for the Windows builds at once, a processor each, and then one for the
page; together they run every run for every build. The program is the package in scripts/lab/.

usage:
  kernel-e2e.py run RESULTS TOOLS BUILD... [-- RUN...]
      boots the guests and runs each build's runs (default: those of the test command; "all":
      also those that another run already proves), with the
      devices of touchpatch-uhid and touchpatch-usb from the folder TOOLS, and the
      programs of each BUILD folder: a Windows build (touchpatch.exe, touchpatch-cli.exe), the
      host build (touchpatch, touchpatch-cli, linux-descriptor-check and the .deb) or the web
      page's site; makes a fresh Wine prefix in RESULTS first when a Windows build is among
      them. Each run leaves RESULTS/<platform>.<run>.log, .trace and .json (its verdict and
      cause); the web page's a screenshot, .png, too.
  kernel-e2e.py check RESULTS PLATFORM RUN
      prints one run's log and exits 0 only when it passed
  kernel-e2e.py list [--all] [PLATFORM]
      the runs of the test command (--all: every run)
"""
import json
import os
import sys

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
    log = os.path.join(results, f"{platform}.{name}.log")
    if not os.path.exists(log):
        print(f"FAIL ({name}): no run of {platform} {name} (did the guest boot?)")
        return 1
    with open(log, errors="replace") as text:
        sys.stdout.write(text.read())
    try:
        with open(os.path.join(results, f"{platform}.{name}.json")) as result:
            return 0 if json.load(result)["ok"] else 1
    except (OSError, ValueError, KeyError):
        return 1


def main(arguments):
    command, rest = (arguments[0], arguments[1:]) if arguments else ("", [])
    if command == "run" and len(rest) >= 3:
        builds, chosen = split_builds(rest[2:])
        return host.run(rest[0], os.path.realpath(rest[1]), builds, chosen)
    if command == "guest" and len(rest) >= 3:
        builds, chosen = split_builds(rest[2:])
        return guest.guest(rest[0], rest[1], builds, chosen,
                           os.path.dirname(os.path.abspath(__file__)))
    if command == "check" and len(rest) == 3:
        return check(*rest)
    if command == "list" and len(rest) <= 2:
        everything = "--all" in rest
        platforms = [word for word in rest if word != "--all"] or list(runs.PLATFORMS)
        print(" ".join(" ".join(runs.names_for(platform, everything)) for platform in platforms))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
