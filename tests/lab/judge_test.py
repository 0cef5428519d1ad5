#!/usr/bin/python3
"""The kernel HID lab's judge on small traces and Wine logs: each fault gets its cause, and only
the causes that a loaded emulator can bring about are worth a second try."""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from lab import judge  # noqa: E402
from lab.runners import Ran  # noqa: E402
from lab.runs import Run  # noqa: E402

CONTROLLER = "uhid/touchpatch-001/1234:8888/ff00"
DECOY = "uhid/touchpatch-000/046d:c31c/0001"
OI = "01 04 01 4F 49 0D 00 00 00 00 00 00 00"
PL = "01 04 01 50 4C 0D 00 00 00 00 00 00 00"
VERSION = "01 07 01 31 2E 30 2E 36 0D 00 00 00 00"
BOX = "Success to patch touch parameters."
SEARCH_NARROWED = '0024:Call KERNEL32.SetDefaultDllDirectories(00000800) ret=00401011\n'
HID_LOADED = ('0024:Call KERNEL32.LoadLibraryExA(0040a0d4 "hid.dll",00000000,00000800) '
              'ret=00401f2a\n')
LOCK_TAKEN = ('0024:Call KERNEL32.CreateMutexExA(0061fe3c,0040a09c '
              '"Global\\\\touchpatch-controller",00000000,00100001) ret=00401a6e\n'
              '0024:Call KERNEL32.WaitForSingleObject(00000064,0000ea60) ret=00401a8c\n')
LOCK_RELEASED = '0024:Call KERNEL32.ReleaseMutex(00000064) ret=00401b39\n'
# Wine's own processes wait on mutexes of their own, on threads of their own.
OTHERS = '0110:Call KERNEL32.WaitForSingleObject(0000008c,ffffffff) ret=3684549ab\n'
BOX_CALL = ('0024:Call user32.MessageBoxA(00000000,0040a000 "Success to patch touch parameters.",'
            '0040a024 "MESSAGE",00000000) ret=00401234\n')
RELAY = SEARCH_NARROWED + LOCK_TAKEN + OTHERS + HID_LOADED + LOCK_RELEASED + BOX_CALL
SILENT = SEARCH_NARROWED + LOCK_TAKEN + HID_LOADED + LOCK_RELEASED


def trace_of(*lines, end="clean"):
    return "".join(line + "\n" for line in lines) + f"900 end {end}\n"


ANSWERED = trace_of(f"10 write ok {OI} {CONTROLLER}", f"90 read ok {VERSION} {CONTROLLER}")

# name, platform, the run's expected frames and box, the trace, the relay, what the run did,
# the cause expected ("" for a pass), and whether it is worth a second try
CASES = [
    ("passes", "linux", ["OI"], BOX, ANSWERED, "", Ran(output=f"[MESSAGE] {BOX}\n"), ""),
    ("another frame", "linux", ["PL"], BOX, ANSWERED, "", Ran(output=f"[MESSAGE] {BOX}\n"),
     "frames"),
    ("written to a decoy", "linux", ["OI"], BOX,
     trace_of(f"10 write ok {OI} {DECOY}"), "", Ran(output=f"[MESSAGE] {BOX}\n"), "decoy"),
    ("a decoy opened on Linux", "linux", ["OI"], BOX,
     f"5 open {DECOY}\n" + ANSWERED, "", Ran(output=f"[MESSAGE] {BOX}\n"), "decoy-opened"),
    ("the trace cut short", "linux", ["OI"], BOX, ANSWERED.replace("end clean", "end 1 handle"),
     "", Ran(output=f"[MESSAGE] {BOX}\n"), "trace"),
    ("still running", "linux", ["OI"], BOX, ANSWERED, "", Ran(still_running=True),
     "still-running"),
    ("a decoy opened under Wine, whose bus opens every node", "i686", ["OI"], BOX,
     f"5 open {DECOY}\n" + ANSWERED, RELAY, Ran(shown=["MESSAGE"], closed=True), ""),
    ("the box called but never seen", "i686", ["OI"], BOX, ANSWERED, RELAY,
     Ran(shown=[], closed=False), "box-missing"),
    ("another window beside the box", "i686", ["OI"], BOX, ANSWERED, RELAY,
     Ran(shown=["MESSAGE", "Wine"], closed=True), "box-not-alone"),
    ("the wrong words", "i686", ["OI"], "Patch error.", ANSWERED, RELAY,
     Ran(shown=["MESSAGE"], closed=True), "box"),
    ("a window where none belongs", "i686", ["OI"], "", ANSWERED, SILENT,
     Ran(shown=["Wine"]), "window-shown"),
    ("silent, the lock taken and let go", "i686", ["OI"], "", ANSWERED, SILENT, Ran(), ""),
    ("no lock taken", "i686", ["OI"], BOX, ANSWERED, BOX_CALL,
     Ran(shown=["MESSAGE"], closed=True), "lock"),
    ("the box shown while holding the lock", "i686", ["OI"], BOX, ANSWERED,
     SEARCH_NARROWED + LOCK_TAKEN + BOX_CALL + LOCK_RELEASED, Ran(shown=["MESSAGE"], closed=True),
     "lock"),
    ("busy: hid.dll never loaded", "i686", [], "", trace_of(),
     SEARCH_NARROWED + LOCK_TAKEN + LOCK_RELEASED, Ran(), ""),
    ("the DLL search left as it was", "i686", ["OI"], "", ANSWERED,
     LOCK_TAKEN + HID_LOADED + LOCK_RELEASED, Ran(), "lock"),
    ("the DLL search narrowed only after the lock", "i686", ["OI"], "", ANSWERED,
     LOCK_TAKEN + SEARCH_NARROWED + HID_LOADED + LOCK_RELEASED, Ran(), "lock"),
    ("the DLL search narrowed to another folder", "i686", ["OI"], "", ANSWERED,
     SEARCH_NARROWED.replace("00000800", "00001000") + LOCK_TAKEN + HID_LOADED + LOCK_RELEASED,
     Ran(), "lock"),
    ("hid.dll loaded with the usual search", "i686", ["OI"], "", ANSWERED,
     SEARCH_NARROWED + LOCK_TAKEN + HID_LOADED.replace(",00000800)", ",00000000)") +
     LOCK_RELEASED, Ran(), "lock"),
    ("hid.dll loaded after the lock was let go", "i686", ["OI"], "", ANSWERED,
     SEARCH_NARROWED + LOCK_TAKEN + LOCK_RELEASED + HID_LOADED, Ran(), "lock"),
]


def whole_verdict(run, ran, trace_path):
    """As the lab judges a case: the run, and then, as each case's last check, its trace."""
    verdict = judge.judge(run, ran, trace_path, 0, "", lambda text: None)
    return (judge.trace_fault(run, trace_path, CONTROLLER) or verdict) if verdict.ok else verdict


class Judge(unittest.TestCase):
    def test_each_fault_has_its_cause(self):
        for name, platform, frames, box, trace, relay, ran, cause in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                trace_path = os.path.join(work, "trace")
                with open(trace_path, "w") as file:
                    file.write(trace)
                ran.wine_log = os.path.join(work, "wine.log")
                with open(ran.wine_log, "w") as file:
                    file.write(relay)
                run = Run(platform, "case", "--version 1.0.6", "touchpatch", frames, box=box)
                verdict = whole_verdict(run, ran, trace_path)
                self.assertEqual(verdict.cause, cause, verdict.detail)
                self.assertEqual(verdict.ok, cause == "")

    def test_a_pair_is_one_whole_run_after_the_other_each_with_its_own_outcome(self):
        # touchpatch.exe with touchpatch-cli.exe patch --json, each sending OI and then PL.
        one_after_the_other = trace_of(*(f"{10 * i} write ok {frame} {CONTROLLER}"
                                         for i, frame in enumerate([OI, PL, OI, PL])))
        interleaved = trace_of(*(f"{10 * i} write ok {frame} {CONTROLLER}"
                                 for i, frame in enumerate([OI, OI, PL, PL])))
        json_line = '{"outcome":"no-patch-needed","exitStatus":0}'
        cases = [
            ("passes", one_after_the_other, 1, 0, ""),
            ("interleaved at the device", interleaved, 1, 0, "frames"),
            ("the box never appeared", one_after_the_other, 0, 124, "box-missing"),
            ("the companion's wrong status", one_after_the_other, 1, 4, "status"),
        ]
        for name, trace, boxes, cli_status, cause in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                trace_path = os.path.join(work, "trace")
                with open(trace_path, "w") as file:
                    file.write(trace)
                relay = os.path.join(work, "wine.0.log")
                with open(relay, "w") as file:
                    file.write(RELAY)
                parts = [Run("i686", "patched", "--version 1.0.6", "touchpatch", ["OI", "PL"],
                             box=BOX),
                         Run("i686", "cli", "--version 1.0.6", "touchpatch-cli", ["OI", "PL"],
                             ["patch", "--json"], status=0, output='"outcome":"no-patch-needed"')]
                run = Run("i686", "pair", "--version 1.0.6", "pair", ["OI", "PL", "OI", "PL"],
                          pair=parts)
                ran = Ran(shown=["MESSAGE"] if boxes else [], closed=boxes,
                          parts=[Ran(0, wine_log=relay), Ran(cli_status, json_line)])
                verdict = whole_verdict(run, ran, trace_path)
                self.assertEqual(verdict.cause, cause, verdict.detail)

    def test_only_what_a_loaded_machine_brings_about_is_tried_again(self):
        retried = {cause for cause in ["frames", "decoy", "decoy-opened", "trace", "still-running",
                                       "lock",
                                       "box", "box-missing", "box-not-alone", "window-shown",
                                       "status", "output", "page", "session", "devices",
                                       "program"]
                   if judge.fail(cause, "").worth_retrying}
        self.assertEqual(retried, {"box-missing", "box-not-alone", "session"})


if __name__ == "__main__":
    unittest.main()
