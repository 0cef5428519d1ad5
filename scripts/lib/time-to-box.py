#!/usr/bin/python3
"""Runs a command and prints the milliseconds from its start until a top-level window named
MESSAGE is mapped on the X display, then closes that window with Enter and waits for the command
to end. Woken by the X server's own events, so it takes no processor time while it waits, and
measures to the millisecond.
usage: time-to-box.py COMMAND [ARGUMENT...]   (exit status 1 when no box came within 60 s)
"""
import select
import subprocess
import sys
import time

from Xlib import X, display, error

NAME = "MESSAGE"


def name_of(window):
    try:
        return window.get_wm_name()
    except error.XError:
        return None


def main():
    screen = display.Display()
    root = screen.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    screen.sync()
    mapped = set()
    started = time.monotonic()
    program = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    found = None
    while found is None and time.monotonic() - started < 60:
        if not screen.pending_events():
            select.select([screen.fileno()], [], [], 0.05)
            if not screen.pending_events():
                if program.poll() is not None:
                    break
                continue
        event = screen.next_event()
        if event.type == X.CreateNotify:
            # The name may be set only after the window is mapped.
            try:
                event.window.change_attributes(event_mask=X.PropertyChangeMask)
            except error.XError:
                pass
        elif event.type == X.MapNotify:
            mapped.add(event.window.id)
            if name_of(event.window) == NAME:
                found = event.window
        elif event.type == X.PropertyNotify and event.window.id in mapped:
            if name_of(event.window) == NAME:
                found = event.window
    elapsed_ms = round((time.monotonic() - started) * 1000)
    if found is None:
        program.kill()
        program.wait()
        print(f"no {NAME} box from {' '.join(sys.argv[1:])}", file=sys.stderr)
        return 1
    subprocess.run(["xdotool", "windowfocus", "--sync", str(found.id), "key", "Return"],
                   timeout=60, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program.wait(timeout=60)
    print(elapsed_ms)
    return 0


if __name__ == "__main__":
    sys.exit(main())
