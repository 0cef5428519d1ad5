#!/usr/bin/python3
"""Watches the top-level windows of the X display through the server's own events, so that it
takes no processor time while it waits and sees a window the moment it is mapped.

windows.py time COMMAND [ARGUMENT...]
    Runs COMMAND and prints the milliseconds from its start until the box named MESSAGE is
    mapped; closes it with Enter and waits for COMMAND to end. Exit status 1 when no box came
    within 60 s.
"""
import argparse
import os
import select
import subprocess
import sys
import time

from Xlib import X, display, error

# Also run as a program: the lab's package from the folder above, leaving no bytecode beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from lab import poll  # noqa: E402

BOX = "MESSAGE"


def name_of(window):
    try:
        name = window.get_wm_name()
        return name.decode(errors="replace") if isinstance(name, bytes) else name
    except error.XError:
        return None


def is_shown(window):
    try:
        return window.get_attributes().map_state == X.IsViewable
    except error.XError:
        return False


def close_with_enter(window):
    """Enter to the box, again until it has gone: with two boxes up, Wine may hand the first key
    to the other one."""
    for _ in range(5):
        if not is_shown(window):
            return
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", "Return"],
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if poll.wait_for(lambda: not is_shown(window), 3):
            return


def start_watch():
    """Asks the X server for the events of the top-level windows; returns what shown_windows
    takes. Made before the program starts, so that no window of its is missed."""
    screen = display.Display()
    root = screen.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    mapped = {}
    for window in root.query_tree().children:
        try:
            # The name may be set only after the window is mapped.
            window.change_attributes(event_mask=X.PropertyChangeMask)
            if window.get_attributes().map_state == X.IsViewable:
                mapped[window.id] = window
        except error.XError:
            pass
    screen.sync()
    return screen, mapped


def shown_windows(watch, keep_going, poll_seconds=0.1):
    """Yields (window, name) for every top-level window that is mapped with a name, those already
    mapped first, and again when a mapped window's name changes; stops once keep_going() is
    false."""
    screen, mapped = watch
    for window in list(mapped.values()):
        name = name_of(window)
        if name:
            yield window, name
    while keep_going():
        if not screen.pending_events():
            select.select([screen.fileno()], [], [], poll_seconds)
            continue
        event = screen.next_event()
        if event.type == X.CreateNotify:
            try:
                event.window.change_attributes(event_mask=X.PropertyChangeMask)
            except error.XError:
                pass
            continue
        if event.type in (X.UnmapNotify, X.DestroyNotify):
            mapped.pop(event.window.id, None)
            continue
        if event.type == X.MapNotify:
            mapped[event.window.id] = event.window
        elif event.type != X.PropertyNotify or event.window.id not in mapped:
            continue
        name = name_of(event.window)
        if name:
            yield event.window, name


def watch_process(pid, limit, screenshot="", tell=lambda line: None, running=None):
    """Watches the screen while the process PID runs, for at most LIMIT seconds: every window
    shown, and each box closed with Enter. Returns (names shown in order, how many boxes were
    closed, whether the process was still running at the limit); TELL hears each as it happens.
    RUNNING tells whether the process runs, where the caller is its parent: a child that ended
    stays a zombie, which signal 0 still reaches, until its parent waits for it."""
    def alive():
        if running:
            return running()
        try:
            os.kill(pid, 0)
            return True
        except ProcessLookupError:
            return False
        except PermissionError:
            return True

    deadline = time.monotonic() + limit
    shown, boxes = [], []
    windows = shown_windows(start_watch(), lambda: alive() and time.monotonic() < deadline)
    for window, name in windows:
        if name not in shown:
            shown.append(name)
            tell(f"shown {name}")
        if name == BOX and window not in boxes:
            time.sleep(0.5)
            if screenshot and not boxes:
                subprocess.run(f"xwd -root -silent | convert xwd:- -trim -bordercolor '#3a6ea5' "
                               f"-border 24 '{screenshot}'", shell=True, check=True)
            close_with_enter(window)
            boxes.append(window)
            tell("closed")
    closed = len(boxes)
    still_running = alive()
    if still_running:
        tell("still-running")
    return shown, closed, still_running


def close_boxes_while(running, limit, tell=lambda line: None):
    """For programs that may show boxes at the same time: looks at the top-level windows every
    half second while RUNNING() holds, for at most LIMIT seconds, and sends Enter to each box shown
    until it has gone. With two boxes up, Wine may hand a key to the other box, or map a box again
    after it seemed gone: so no box counts as closed for good. Returns (names shown in order, how
    many boxes were seen, whether RUNNING() still held at the limit)."""
    screen = display.Display()
    root = screen.screen().root
    shown, boxes = [], set()

    def ended_after_a_look():
        if not running():
            return True
        for window in root.query_tree().children:
            name = name_of(window)
            if not name or not is_shown(window):
                continue
            if name not in shown:
                shown.append(name)
                tell(f"shown {name}")
            if name == BOX:
                boxes.add(window.id)
                close_with_enter(window)
        return False

    poll.wait_for(ended_after_a_look, limit, 0.5)
    screen.close()
    return shown, len(boxes), running()


def time_to_box(command):
    watch = start_watch()
    started = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    box = None
    keep_going = lambda: program.poll() is None and time.monotonic() - started < 60
    for window, name in shown_windows(watch, keep_going, poll_seconds=0.05):
        if name == BOX:
            box = window
            break
    elapsed_ms = round((time.monotonic() - started) * 1000)
    if box is None:
        program.kill()
        program.wait()
        print(f"no {BOX} box from {' '.join(command)}", file=sys.stderr)
        return 1
    close_with_enter(box)
    program.wait(timeout=60)
    print(elapsed_ms)
    return 0


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    timing = commands.add_parser("time")
    timing.add_argument("program", nargs=argparse.REMAINDER)
    given = parser.parse_args(arguments)
    return time_to_box(given.program)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
