#!/usr/bin/python3
"""The Wine runs' prefix copies: the files that Wine only reads are the template's own through hard
links, what Wine rewrites is a copy, and replacing a shared file leaves the template's alone."""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from lab import wine  # noqa: E402

# A template in small: what each kind of file holds.
TEMPLATE = {
    "system.reg": "WINE REGISTRY Version 2\n",
    "drive_c/windows/win.ini": "[windows]\n",
    "drive_c/windows/system32/hid.dll": "Wine's hid.dll",
    "drive_c/windows/system32/cmd.exe": "Wine's cmd.exe",
    "drive_c/windows/system32/locale.nls": "a table",
    "drive_c/windows/syswow64/HID.DLL": "Wine's 32-bit hid.dll",
}


class PrefixCopy(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.template = os.path.join(self.work.name, "template")
        self.prefix = os.path.join(self.work.name, "prefix")
        for path, text in TEMPLATE.items():
            os.makedirs(os.path.dirname(os.path.join(self.template, path)), exist_ok=True)
            with open(os.path.join(self.template, path), "w") as made:
                made.write(text)
        os.symlink("../drive_c", os.path.join(self.template, "c:"))
        os.makedirs(self.prefix)
        self.assertEqual(wine.copy_template(self.template, self.prefix), "")

    def tearDown(self):
        self.work.cleanup()

    def same_file(self, path):
        return os.path.samefile(os.path.join(self.template, path), os.path.join(self.prefix, path))

    def read(self, folder, path):
        with open(os.path.join(folder, path)) as file:
            return file.read()

    def test_what_wine_only_reads_is_shared_and_the_rest_copied(self):
        for path, text in TEMPLATE.items():
            with self.subTest(path=path):
                self.assertEqual(self.read(self.prefix, path), text)
                self.assertEqual(self.same_file(path), not path.endswith((".reg", ".ini")))
        self.assertEqual(os.readlink(os.path.join(self.prefix, "c:")), "../drive_c")
        self.assertTrue(os.path.isdir(os.path.join(self.prefix, ".tmp")))

    def test_replacing_a_shared_file_leaves_the_templates(self):
        shared = wine.shared_files(self.template)
        replacement = os.path.join(self.work.name, "simulated.dll")
        with open(replacement, "w") as made:
            made.write("our hid.dll")
        wine.replace_file(replacement, os.path.join(self.prefix, "drive_c/windows/system32/hid.dll"))
        self.assertEqual(self.read(self.prefix, "drive_c/windows/system32/hid.dll"), "our hid.dll")
        self.assertEqual(self.read(self.template, "drive_c/windows/system32/hid.dll"),
                         "Wine's hid.dll")
        self.assertEqual(wine.shared_files(self.template), shared)

    def test_a_write_through_a_link_shows(self):
        # As a template made before the run: a write now cannot fall in its files' clock tick.
        cmd = os.path.join(self.template, "drive_c/windows/system32/cmd.exe")
        os.utime(cmd, (0, 0))
        shared = wine.shared_files(self.template)
        with open(os.path.join(self.prefix, "drive_c/windows/system32/cmd.exe"), "w") as written:
            written.write("written in place")
        self.assertEqual(self.read(self.template, "drive_c/windows/system32/cmd.exe"),
                         "written in place")
        self.assertNotEqual(wine.shared_files(self.template)[cmd], shared[cmd])

    def test_rewritten_files_stay_the_prefixs_own(self):
        with open(os.path.join(self.prefix, "system.reg"), "a") as written:
            written.write("[Software\\\\touchpatch]\n")
        self.assertEqual(self.read(self.template, "system.reg"), TEMPLATE["system.reg"])


if __name__ == "__main__":
    unittest.main()
