#!/usr/bin/python3
"""Which runs the lab makes for each platform, and which the test command leaves out: every run
left out is one that another run in the test command proves, and the companion's whole JSON is
checked for every platform that has the companion."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from lab import guest, host, runs  # noqa: E402

COMPANION_PLATFORMS = ("i686", "x86_64", "linux")
LAB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lab")


def fake_builds(folder):
    """Build folders that the lab takes for each platform's: an i386 and an x86-64 PE header, an
    executable touchpatch-cli, a touchpatch.wasm."""
    builds = {}
    for platform, machine in (("i686", 0x014C), ("x86_64", 0x8664)):
        builds[platform] = os.path.join(folder, platform)
        os.makedirs(builds[platform])
        header = bytearray(256)
        header[0:2], header[60:64] = b"MZ", (128).to_bytes(4, "little")
        header[128:132], header[132:134] = b"PE\0\0", machine.to_bytes(2, "little")
        for exe in ("touchpatch.exe", "touchpatch-cli.exe"):
            with open(os.path.join(builds[platform], exe), "wb") as image:
                image.write(header)
    builds["linux"] = os.path.join(folder, "linux")
    os.makedirs(builds["linux"])
    with open(os.path.join(builds["linux"], "touchpatch-cli"), "w"):
        pass
    os.chmod(os.path.join(builds["linux"], "touchpatch-cli"), 0o755)
    builds["web"] = os.path.join(folder, "web")
    os.makedirs(builds["web"])
    with open(os.path.join(builds["web"], "touchpatch.wasm"), "w"):
        pass
    return builds


def identified(output):
    """OUTPUT with the controller's identifiers, as JSON names them, left out."""
    return re.sub(r'"(vendor|product)Id":[0-9]+', r'"\1Id":N', output or "")


def collected(builds, *options):
    """The cases that pytest would run in the guest for BUILDS with OPTIONS, as (platform, run)."""
    done = subprocess.run(
        [sys.executable, "-B", "-m", "pytest", os.path.join(LAB, "test_lab.py"), "--collect-only",
         "-q", "-p", "no:cacheprovider", "--strict-markers", "--results", "/nonexistent",
         "--tools", "/nonexistent", *(f"--build={build}" for build in builds), *options],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    cases = re.findall(r"test_run\[([a-z0-9_]+)\.([a-z0-9-]+)\]", done.stdout)
    if done.returncode not in (0, 5):
        raise AssertionError(done.stdout)
    return cases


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
                    proof = runs.proven_by(platform, name)
                    self.assertIsNotNone(proof, f"{name} is left out with nothing in its place")
                    # A twin left out for a proof of its own proves through that one.
                    while proof and proof[1] not in runs.names_for(proof[0]):
                        proof = runs.proven_by(*proof)
                    self.assertIsNotNone(proof, f"{name}'s proof is left out with nothing in its place")
                    # On the same stack: Wine's for both Windows builds.
                    self.assertEqual(platform in ("i686", "x86_64"),
                                     proof[0] in ("i686", "x86_64"))
                    if proof == (platform, "usb-" + name):
                        # The same program to the same end: the same command and what it must
                        # show, but for the identifiers of the controller that each one's devices
                        # present.
                        left, kept = runs.run_of(platform, name), runs.run_of(*proof)
                        self.assertEqual(
                            (left.program, left.arguments, left.status, identified(left.output),
                             left.box),
                            (kept.program, kept.arguments, kept.status, identified(kept.output),
                             kept.box))

    def test_only_the_runs_with_a_reason_are_left_out(self):
        left_out = {(platform, name) for platform in runs.PLATFORMS
                    for name in set(runs.names_for(platform, everything=True)) -
                    set(runs.names_for(platform))}
        twins = {(platform, name) for platform, name in left_out
                 if runs.proven_by(platform, name) == (platform, "usb-" + name)}
        self.assertEqual(left_out - twins, set(runs.PROVEN_ELSEWHERE))

    def test_every_row_of_the_lab_is_run(self):
        made = {name for platform in runs.PLATFORMS
                for name in runs.names_for(platform, everything=True)}
        # The companion's JSON of a pair is half of each pair with the companion.
        made |= {"cli-patch-json"} if any("touchpatch-cli" in pair[:2] for platform in runs.PAIRS
                                          for pair in runs.PAIRS[platform].values()) else set()
        self.assertEqual(set(runs.LAB_ROWS) - made, set())

    def test_the_linux_platform_leaves_out_only_the_install_on_day_old_lists_and_a_forced_patch(
            self):
        left_out = set(runs.names_for("linux", everything=True)) - set(runs.names_for("linux"))
        self.assertEqual(left_out, {"ansible-patched", "ansible-force"})
        # The forced patch's proof is forced past the same record by the same tag.
        forced = runs.run_of(*runs.proven_by("linux", "ansible-force"))
        self.assertIn("touchpatch_force=true", forced.arguments)
        self.assertEqual(forced.arguments[:2], runs.run_of("linux", "ansible-force").arguments[:2])
        # Its proof plays the same role to the same end, on lists younger than the role waits.
        left = runs.run_of("linux", "ansible-patched")
        kept = runs.run_of(*runs.proven_by("linux", "ansible-patched"))
        self.assertEqual((left.devices, left.program, left.arguments, left.status, left.lines),
                         (kept.devices, kept.program, kept.arguments, kept.status, kept.lines))
        self.assertEqual((left.apt_lists, kept.apt_lists), ("stale", "fresh"))

    def test_the_whole_json_of_check_is_held_on_every_companion_platform(self):
        for platform in COMPANION_PLATFORMS:
            with self.subTest(platform=platform):
                wholes = {runs.CHECK_JSON.format(vendor=vendor, product=product)
                          for vendor, product in ((0x1BFD, 0x1688), (0x1234, 0x8888))}
                strict = [name for name in runs.names_for(platform)
                          if runs.run_of(platform, name).output in wholes]
                self.assertTrue(strict, f"no run of {platform} holds check --json to its whole text")


class LabCases(unittest.TestCase):
    """What pytest collects in the guest is what the selection says: the marker proven_elsewhere
    leaves out exactly the runs with a proof, and runs chosen by name are those alone."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.builds = fake_builds(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_test_command_collects_each_platforms_runs(self):
        cases = collected(self.builds.values(), "-m", "not proven_elsewhere")
        self.assertEqual(cases, [(platform, name) for platform in self.builds
                                 for name in runs.names_for(platform)])

    def test_every_run_is_collected_without_the_marker(self):
        cases = collected(self.builds.values())
        self.assertEqual(cases, [(platform, name) for platform in self.builds
                                 for name in runs.names_for(platform, everything=True)])

    def test_runs_chosen_by_name_are_those_alone(self):
        cases = collected([self.builds["linux"], self.builds["i686"]], "--run=patched",
                          "--run=cli-list")
        self.assertEqual(cases, [("linux", "patched"), ("linux", "cli-list"), ("i686", "patched"),
                                 ("i686", "cli-list")])

    def test_the_guests_together_make_each_run_of_the_test_command_once(self):
        made = []
        for phase in host.guest_phases({build: platform
                                        for platform, build in self.builds.items()}):
            for part, marks in phase.values():
                made += collected(part, "-m", guest.marker_expression(marks, []))
        self.assertEqual(sorted(made), sorted((platform, name) for platform in self.builds
                                              for name in runs.names_for(platform)))


if __name__ == "__main__":
    unittest.main()
