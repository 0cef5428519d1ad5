#!/usr/bin/python3
"""The one reader of the device traces that the faces of the simulated controller write.

A trace has a line per feature report: the time in ms, "write" or "read", "ok" or "failed", the 13
report bytes in hex and the device's path. The kernel faces add "<ms> open <path>" when a program
opens a device that nobody held open, and other notes (the USB face "<ms> control <request type>
<request> <value> <index> <length> ok|stall <path>" for each other control transfer that the
USB core and usbhid made), and end each trace with "<ms> end clean" or "<ms> end <what broke>".

usage: trace.py frames TRACE            the commands written, without SOH and CR: "OI SP3B00C8 ..."
       trace.py span TRACE [--from-write N]
                                        ms from the first write (or the Nth) to the read that
                                        answered the last write
       trace.py decoy-writes TRACE PATH the lines writing to another device than PATH
"""
import argparse
import sys


def reports(path):
    """(ms, direction, ok, bytes, device) for each feature report line."""
    with open(path, encoding="utf-8", errors="replace") as trace:
        for line in trace:
            words = line.split()
            if len(words) >= 16 and words[1] in ("write", "read"):
                data = bytes(int(word, 16) for word in words[3:16])
                yield int(words[0]), words[1], words[2] == "ok", data, " ".join(words[16:])


def frame_of(report):
    """The command of a written report without its SOH and CR: bytes 3 to 1 + length."""
    length = min(report[1], 10)
    return report[3:1 + length].decode("latin-1")


def frames(path):
    return [frame_of(data) for _, direction, _, data, _ in reports(path) if direction == "write"]


def span(path, from_write=1):
    """A run's span at the device; a read after the answer (a probe's) is no part of it."""
    lines = [(ms, direction) for ms, direction, _, _, _ in reports(path)]
    writes = [index for index, (_, direction) in enumerate(lines) if direction == "write"]
    if len(writes) < from_write:
        return None
    answers = [ms for ms, direction in lines[writes[-1]:] if direction == "read"]
    return answers[0] - lines[writes[from_write - 1]][0] if answers else None


def ended_clean(path):
    with open(path, encoding="utf-8", errors="replace") as trace:
        return any(line.split()[1:3] == ["end", "clean"] for line in trace if line.strip())


def opened(path):
    """The devices that programs opened, each as often as it was."""
    with open(path, encoding="utf-8", errors="replace") as trace:
        return [words[2] for words in (line.split() for line in trace)
                if len(words) == 3 and words[1] == "open"]


def decoy_writes(path, controller):
    return [(ms, device) for ms, direction, _, _, device in reports(path)
            if direction == "write" and device != controller]


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("frames").add_argument("trace")
    spanning = commands.add_parser("span")
    spanning.add_argument("trace")
    spanning.add_argument("--from-write", type=int, default=1)
    decoys = commands.add_parser("decoy-writes")
    decoys.add_argument("trace")
    decoys.add_argument("controller")
    given = parser.parse_args(arguments)
    if given.command == "frames":
        print(" ".join(frames(given.trace)))
    elif given.command == "span":
        found = span(given.trace, given.from_write)
        print("" if found is None else found)
    else:
        for ms, device in decoy_writes(given.trace, given.controller):
            print(ms, device)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
