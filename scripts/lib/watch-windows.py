#!/usr/bin/python3
"""Watches the X display while the process PID runs, for at most LIMIT seconds: every top-level
window that is shown with a name, and the box named MESSAGE closed with Enter (half a second
after it appears, with a screenshot to SCREENSHOT first when given). Woken by the X server's
events rather than polling, so it leaves the processor to the program.
Prints "shown NAME" for each name, once, in order; "closed" once the box was closed; and
"still-running" when the limit passed first.
usage: watch-windows.py PID LIMIT [SCREENSHOT]
"""
import os
import select
import subprocess
import sys
import time

from Xlib import X, display, error

BOX = "MESSAGE"


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def name_of(window):
    try:
        name = window.get_wm_name()
        return name.decode(errors="replace") if isinstance(name, bytes) else name
    except error.XError:
        return None


def main():
    pid, limit = int(sys.argv[1]), float(sys.argv[2])
    screenshot = sys.argv[3] if len(sys.argv) > 3 else ""
    screen = display.Display()
    root = screen.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    mapped = {}
    # Windows that were there before the watch began.
    for window in root.query_tree().children:
        try:
            window.change_attributes(event_mask=X.PropertyChangeMask)
            if window.get_attributes().map_state == X.IsViewable:
                mapped[window.id] = window
        except error.XError:
            pass
    screen.sync()
    shown, closed = [], False
    deadline = time.monotonic() + limit

    def look(window):
        nonlocal closed
        name = name_of(window)
        if not name:
            return
        if name not in shown:
            shown.append(name)
            print(f"shown {name}", flush=True)
        if name == BOX and not closed:
            time.sleep(0.5)
            if screenshot:
                subprocess.run(f"xwd -root -silent | convert xwd:- -trim -bordercolor '#3a6ea5' "
                               f"-border 24 '{screenshot}'", shell=True, check=True)
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "Return"],
                           timeout=60, check=True)
            closed = True
            print("closed", flush=True)

    for window in list(mapped.values()):
        look(window)
    while alive(pid):
        if time.monotonic() > deadline:
            print("still-running", flush=True)
            return 0
        if not screen.pending_events():
            select.select([screen.fileno()], [], [], 0.1)
            continue
        event = screen.next_event()
        if event.type == X.CreateNotify:
            try:
                event.window.change_attributes(event_mask=X.PropertyChangeMask)
            except error.XError:
                pass
        elif event.type == X.MapNotify:
            mapped[event.window.id] = event.window
            look(event.window)
        elif event.type in (X.UnmapNotify, X.DestroyNotify):
            mapped.pop(event.window.id, None)
        elif event.type == X.PropertyNotify and event.window.id in mapped:
            look(event.window)
    return 0


if __name__ == "__main__":
    sys.exit(main())
