#!/usr/bin/python3
"""Which runs the lab makes for each platform, and which the test command leaves out: every run
left out is one that another run in the test command proves, and the companion's whole JSON is
checked for every platform that has the companion."""
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from lab import runs  # noqa: E402

COMPANION_PLATFORMS = ("i686", "x86_64", "linux")


class RunSelection(unittest.TestCase):
    def test_every_run_can_be_made(self):
        for platform in runs.PLATFORMS:
            for name in runs.names_for(platform, everything=True):
                with self.subTest(platform=platform, run=name):
                    run = runs.run_of(platform, name)
                    self.assertEqual((run.platform, run.name), (platform, name))

    def test_each_platform_runs_the_common_scenarios_or_their_usb_twins(self):
        for platform in runs.PLATFORMS:
            chosen = set(runs.names_for(platform))
            for name in ("patched", "parameter-refused", "unplugged", "behind-decoys"):
                with self.subTest(platform=platform, run=name):
                    self.assertTrue(name in chosen or "usb-" + name in chosen)

    def test_a_run_left_out_is_proven_by_one_that_stays(self):
        for platform in runs.PLATFORMS:
            every = runs.names_for(platform, everything=True)
            chosen = runs.names_for(platform)
            self.assertTrue(set(chosen) <= set(every))
            for name in set(every) - set(chosen):
                with self.subTest(platform=platform, run=name):
                    # Its USB twin, or a reason written beside MOVED_OUT for it or its twin.
                    twin = "usb-" + name
                    reasoned = runs.MOVED_OUT.get(platform, set())
                    self.assertTrue(twin in chosen or name in reasoned or twin in reasoned,
                                    f"{name} is left out with nothing in its place")
                    if twin in chosen:
                        left, kept = runs.run_of(platform, name), runs.run_of(platform, twin)
                        self.assertEqual((left.program, left.arguments, left.status, left.output),
                                         (kept.program, kept.arguments, kept.status, kept.output))

    def test_the_linux_platform_leaves_nothing_out(self):
        self.assertEqual(runs.names_for("linux"), runs.names_for("linux", everything=True))

    def test_the_whole_json_of_check_is_held_on_every_companion_platform(self):
        for platform in COMPANION_PLATFORMS:
            with self.subTest(platform=platform):
                strict = [name for name in runs.names_for(platform)
                          if runs.run_of(platform, name).output == runs.CHECK_JSON]
                self.assertTrue(strict, f"no run of {platform} holds check --json to its whole text")


if __name__ == "__main__":
    unittest.main()
