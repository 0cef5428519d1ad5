"""The judge: whether a run showed what it must, as a verdict with its cause. Only some causes are
faults of the test bed, worth a second try: under the emulator a loaded machine can keep Wine from
showing a box that the program asked for, or from starting its session; a wrong frame, text or
status never is."""
import argparse
import os
import re
import sys
from dataclasses import dataclass

# Also run as a program: the lab's package from the folder above, leaving no bytecode beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from lab import page, trace  # noqa: E402

RETRIED = {"session", "box-missing", "box-not-alone"}

# The calls of touchpatch.exe that Wine's relay logs: the DLL search narrowed to the system
# folder before anything else, the machine's lock around its talk with the controllers (a mutex
# that Wine's other processes use too, on threads of their own), hid.dll loaded inside it, and its
# message box.
RELAY_INCLUDE = ("kernel32.SetDefaultDllDirectories;kernel32.LoadLibraryExA;user32.MessageBoxA;"
                 "kernel32.CreateMutexExA;kernel32.WaitForSingleObject;kernel32.ReleaseMutex")
LOCK_NAME = "Global\\\\touchpatch-controller"  # as the relay writes it
# A call into a DLL's export, as the relay logs it: thread, DLL, function. (It also logs the
# loader's calls into DLLs and the window procedures.)
RELAYED_CALL = re.compile(r"^([0-9a-f]+):Call [A-Za-z0-9_]+\.([A-Za-z0-9_]+)\(")


@dataclass
class Verdict:
    ok: bool
    cause: str = ""   # one word: what was wrong
    detail: str = ""  # in words, for the log

    @property
    def worth_retrying(self):
        return self.cause in RETRIED

    def line(self, name):
        return f"ok ({name}): {self.detail}" if self.ok else f"FAIL ({name}): {self.detail}"


def fail(cause, detail):
    return Verdict(False, cause, detail)


def judge(run, ran, trace_path, devices_status, devices_log, tell):
    """Judges a run once its device trace is complete: what the devices were sent, and what the
    program showed."""
    with open(trace_path, errors="replace") as lines:
        tell("device trace:\n" + "".join("  " + line for line in lines).rstrip())
    if ran.still_running:
        return fail("still-running", f"still running after {run.limit} s (shown: {ran.shown})")
    if devices_status != 0:
        return fail("devices", f"the devices' tool ended with status {devices_status}: {devices_log}")
    sent = trace.frames(trace_path)
    tell(f"frames sent: {' '.join(sent) or 'none'}")
    if sent != run.frames:
        return fail("frames", f"frames sent were {sent}, expected {run.frames}")
    if run.program == "pair":
        return judge_pair(run, ran, tell)
    return judge_program(run, ran, tell)


def trace_fault(run, trace_path, controller):
    """What every run's trace must hold, whatever the run: it ends clean, no decoy was written,
    and none was opened where the platform lists the devices without opening them. A failed
    Verdict, or None."""
    if not trace.ended_clean(trace_path):
        return fail("trace", "the device trace does not end clean")
    written = trace.decoy_writes(trace_path, controller)
    if written:
        return fail("decoy", f"written to a decoy: {written}")
    # hidapi and WebHID list each device with its identifiers and collections: discovery opens
    # nothing but the controller there. (Wine's bus opens every node itself, and list opens all,
    # as the Ansible role does to look for the controller.)
    if run.platform in ("linux", "web") and run.arguments[:1] != ["list"] and \
            run.program != "ansible":
        decoys = sorted(set(device for device in trace.opened(trace_path) if device != controller))
        if decoys:
            return fail("decoy-opened", f"opened, though no controller: {decoys}")
    return None


def judge_program(run, ran, tell):
    """What one program showed: the page, the companion's output, touchpatch's message."""
    if run.program == "web":
        return judge_page(run, ran, tell)
    if run.program != "touchpatch":
        return judge_output(run, ran)
    if run.platform == "linux":
        # The Linux touchpatch shows its message on the terminal.
        expected = f"[MESSAGE] {run.box}" if run.box else ""
        if ran.output.strip("\n") != expected:
            return fail("box", f"printed {ran.output!r}, expected {expected!r}")
        if ran.status != 0:
            return fail("status", f"exit status {ran.status}")
        return Verdict(True, detail=f"exit status 0, message: {run.box or 'none'}")
    return judge_box(run.box, ran.wine_log, ran.shown, ran.closed, ran.status, tell)


def judge_pair(run, ran, tell):
    """Two programs at once: the frames (judged before) were one whole run after the other, and
    each program showed what it shows alone. Under Wine the screen showed their boxes alone."""
    # The screen first: a box that never appeared also keeps its program from ending.
    boxes = sum(part.program == "touchpatch" for part in run.pair) \
        if run.platform != "linux" else 0
    if boxes and ran.closed < boxes:
        return fail("box-missing", f"{ran.closed} of {boxes} boxes appeared (shown: {ran.shown})")
    if boxes and ran.shown != ["MESSAGE"]:
        return fail("box-not-alone", f"windows shown: {ran.shown} (expected only the boxes)")
    for part, did in zip(run.pair, ran.parts):
        if boxes and part.program == "touchpatch":
            # Its box was judged on the screen above, with the other's.
            did.shown, did.closed = ["MESSAGE"], 1
        verdict = judge_program(part, did, tell)
        if not verdict.ok:
            return fail(verdict.cause, f"{part.program}: {verdict.detail}")
    return Verdict(True, detail=f"one whole run after the other; {' and '.join(p.program for p in run.pair)} "
                                "each told its own outcome")


def judge_output(run, ran):
    if ran.status != run.status:
        return fail("status", f"exit status {ran.status}, expected {run.status}")
    for pattern in run.lines or [run.output]:
        if not any(re.search(pattern, line) for line in ran.output.splitlines()):
            return fail("output", f"no output line matches {pattern}")
    return Verdict(True, detail=f"exit status {ran.status}")


def judge_box(box, wine_log, shown, closed, status, tell):
    """touchpatch.exe under Wine: the box (BOX, "" for none) from the relay of MessageBoxA in
    WINE_LOG, the windows that the screen SHOWED, whether the box was CLOSED with Enter, and the
    exit STATUS."""
    with open(wine_log, "rb") as log:
        relayed = [line.decode(errors="replace") for line in log.read().splitlines()
                   if RELAYED_CALL.match(line.decode(errors="replace"))]
    calls = [line for line in relayed if "Call user32.MessageBoxA" in line]
    tell("message box calls: " + ("\n".join(calls) or "none"))
    problem = lock_problem(relayed)
    if problem:
        return fail("lock", problem)
    if box:
        if len(calls) != 1:
            return fail("box", f"expected one MessageBoxA call, saw {len(calls)}")
        if f'"{box}"' not in calls[0]:
            return fail("box", f'the box does not say "{box}"')
        if '"MESSAGE",00000000)' not in calls[0]:
            return fail("box", "caption or style wrong")
        if "MESSAGE" not in shown or not closed:
            return fail("box-missing", f"no box appeared on the screen (shown: {shown})")
        if shown != ["MESSAGE"]:
            return fail("box-not-alone", f"windows shown: {shown} (expected only the box)")
    else:
        if calls:
            return fail("box", "a message box was called")
        if shown:
            return fail("window-shown", f"windows shown: {shown} (expected none)")
    if status != 0:
        return fail("status", f"exit status {status}")
    return Verdict(True, detail=f"exit status 0, windows shown: {', '.join(shown) or 'none'}")


def lock_problem(relayed):
    """Whether the program's own thread narrowed the DLL search to the system folder before
    anything else that the relay logs, then took the machine's lock, loaded hid.dll from the
    system folder inside it (unless it never reached the controllers), and let the lock go before
    its message box: "" or what was wrong."""
    calls = [(RELAYED_CALL.match(line).groups(), line) for line in relayed]
    thread = next((thread for (thread, name), line in calls
                   if name == "CreateMutexExA" and LOCK_NAME in line), None)
    if thread is None:
        return "no CreateMutexExA of the machine's lock in the relay"
    own = [(name, line) for (caller, name), line in calls if caller == thread]
    names = [name for name, _ in own]
    loads = names.count("LoadLibraryExA")
    if names[:3] != ["SetDefaultDllDirectories", "CreateMutexExA", "WaitForSingleObject"] or \
            loads > 1 or names[3 + loads:] not in (["ReleaseMutex"], ["ReleaseMutex", "MessageBoxA"]):
        return f"the program's relayed calls were {names}, expected the DLL search narrowed, " \
               "the lock taken, hid.dll loaded at most once, the lock let go, and then at most " \
               "the box"
    if "(00000800)" not in own[0][1]:
        return f"the DLL search was not narrowed to the system folder alone: {own[0][1]}"
    if loads and ('"hid.dll",00000000,00000800)' not in own[3][1]):
        return f"hid.dll was not loaded from the system folder alone: {own[3][1]}"
    return ""


def judge_page(run, ran, tell):
    failures = []
    # Each tab must show what one alone shows.
    for index, tab in enumerate(ran.page.get("tabViews") or [{}]):
        shown = dict(ran.page, **tab)
        view = shown.get("patched") or shown.get("loaded") or {}
        tell(f"the page's log{' (tab %d)' % (index + 1) if index else ''}:\n" +
             "".join(f"  | {line}\n" for line in view.get("log", "").splitlines()))
        failures += page.judge(shown, run.page["outcome"], run.page["message"],
                               "^" + re.escape(run.page["text"]) + "$", run.page["probe"])
    if ran.problem:
        failures.insert(0, ran.problem)
    if failures:
        return fail("page", "the page did not show what was expected: " + "; ".join(failures[:3]))
    return Verdict(True, detail=f"the page says {run.page['message'] or 'no message'}, "
                                f"outcome {run.page['outcome'] or 'none'}")


def main(arguments):
    """judge.py box WINE_LOG BOX STATUS CLOSED [SHOWN...]: judges a touchpatch.exe run under Wine
    for the Wine runs' scripts; CLOSED is "yes" or ""; prints the verdict, exits 1 on a failure.
    judge.py relay-include: the calls that Wine's relay must log for the judge."""
    parser = argparse.ArgumentParser(description=main.__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("relay-include")
    boxed = commands.add_parser("box")
    boxed.add_argument("wine_log")
    boxed.add_argument("box")
    boxed.add_argument("status", type=int)
    boxed.add_argument("closed")
    boxed.add_argument("shown", nargs="*")
    given = parser.parse_args(arguments)
    if given.command == "relay-include":
        print(RELAY_INCLUDE)
        return 0
    verdict = judge_box(given.box, given.wine_log, given.shown, given.closed == "yes",
                        given.status, print)
    print(verdict.line(os.environ.get("case_name", "run")))
    return 0 if verdict.ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

