#!/usr/bin/python3
"""Builds the Ansible collection of deploy/ansible with ansible-galaxy collection build, as the
release's version, the same bytes from the same commit: ansible-galaxy lists folders in the order
that the file system keeps them and stamps the archive with the time of the build, so it runs here
with each folder's names sorted and its clock at the commit's time, over a copy whose files carry
that time too.

usage: make-collection.py SOURCE OUTDIR VERSION EPOCH
    SOURCE the collection's folder (galaxy.yml), OUTDIR where touchpatch-fleet-VERSION.tar.gz
    goes, EPOCH the commit's time in seconds
"""
import argparse
import os
import re
import shutil
import sys
import tempfile
import time


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("source")
    parser.add_argument("outdir")
    parser.add_argument("version")
    parser.add_argument("epoch", type=int)
    given = parser.parse_args(arguments)
    with tempfile.TemporaryDirectory() as work:
        stage = os.path.join(work, "fleet")
        shutil.copytree(given.source, stage, symlinks=True,
                        ignore=shutil.ignore_patterns("__pycache__", "*.tar.gz"))
        # The version is the release's, which the project's CMakeLists.txt holds.
        galaxy = os.path.join(stage, "galaxy.yml")
        with open(galaxy) as kept:
            text = kept.read()
        text, count = re.subn(r"(?m)^version: .*$", f"version: {given.version}", text)
        if count != 1:
            print(f"make-collection.py: {given.source}/galaxy.yml has no version line",
                  file=sys.stderr)
            return 1
        with open(galaxy, "w") as kept:
            kept.write(text)
        for folder, names, files in os.walk(stage):
            for name in names + files:
                os.utime(os.path.join(folder, name), (given.epoch, given.epoch),
                         follow_symlinks=False)
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)

        # Ansible stops at once in a locale that the machine lacks; nothing it writes here
        # depends on one.
        os.environ["LC_ALL"] = "C.UTF-8"
        listdir = os.listdir
        os.listdir = lambda path=".": sorted(listdir(path))
        time.time = lambda: float(given.epoch)
        from ansible.cli.galaxy import main as galaxy_main
        os.makedirs(given.outdir, exist_ok=True)
        return galaxy_main(["ansible-galaxy", "collection", "build", "--force",
                            "--output-path", os.path.abspath(given.outdir), stage])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
