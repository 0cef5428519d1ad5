"""The Windows Installer package under Wine's msiexec, as a deployment system installs it, from
cmd /c lines with no user interface: per machine, its files land in touchpatch under Program
Files, byte for byte the release's; the installed touchpatch-cli.exe runs against the simulated
controller of our own hid.dll and setupapi.dll; a second install over the first succeeds;
uninstalling takes every file and the folder away.

  pytest test_wine_msi.py --msi touchpatch.msi --cli touchpatch-cli.exe --dlls DIR
                          --deploy touchpatch-deploy.cmd
"""
import glob
import json
import os

import pytest

from lab import table, wine
from lab.conftest import needs, run_in_wine, sent

pytestmark = needs("msi", "cli", "dlls", "deploy")

SCENARIOS = table.load()
README = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "USER-README.txt")


@pytest.fixture(scope="module")
def msiexec(request, session, tmp_path_factory):
    """cmd /c msiexec ARGUMENTS... with the package's path for {msi}; returns its exit status."""
    work = str(tmp_path_factory.mktemp("msiexec"))
    package = wine.windows_path(os.path.abspath(request.config.getoption("msi")))

    def run(*arguments):
        environment, line = run_in_wine(
            session, "cmd", ["/c", "msiexec", *(a.format(msi=package) for a in arguments)],
            "--no-controller", os.path.join(work, "trace.txt"), WINEDEBUG="-all", DISPLAY="")
        status, output, _ = wine.run(line, environment, 120, cwd=work)
        print(f"msiexec {' '.join(arguments)}: exit status {status}\n{output}")
        return status

    return run


def install_folder(prefix):
    """touchpatch under the 32-bit Program Files, wherever the prefix has it; None if absent."""
    found = glob.glob(os.path.join(prefix, "drive_c", "Program Files*", "touchpatch"))
    return found[0] if found else None


def installed_files(request, session):
    folder = install_folder(session[1])
    assert folder, "no touchpatch folder under Program Files"
    deploy = request.config.getoption("deploy")
    expected = {"touchpatch-cli.exe": request.config.getoption("cli"),
                "touchpatch-deploy.cmd": deploy,
                "README.txt": README}
    for script in ("touchpatch-detect.ps1", "touchpatch-requirement.ps1"):
        expected[script] = os.path.join(os.path.dirname(deploy), script)
    assert sorted(os.listdir(folder)) == sorted(expected)
    for name, source in expected.items():
        with open(os.path.join(folder, name), "rb") as installed, open(source, "rb") as built:
            assert installed.read() == built.read(), f"{name} is not the release's"
    return folder


def test_install(request, session, msiexec):
    assert install_folder(session[1]) is None
    assert msiexec("/i", "{msi}", "/qn") == 0
    installed_files(request, session)


def test_installed_companion_runs(request, session, tmp_path):
    devices, shown = table.expected(SCENARIOS, table.find(SCENARIOS, "patched"), "check")
    folder = installed_files(request, session)
    trace_path = str(tmp_path / "trace.txt")
    environment, line = run_in_wine(session, os.path.join(folder, "touchpatch-cli.exe"),
                                    ["check", "--json"], devices, trace_path, WINEDEBUG="-all",
                                    DISPLAY="")
    status, output, _ = wine.run(line, environment, 60, cwd=str(tmp_path))
    assert sent(trace_path) == shown["frames"]
    assert status == shown["status"]
    assert json.loads(output)["outcome"] == shown["outcome"]


def test_install_again(request, session, msiexec):
    assert msiexec("/i", "{msi}", "/qn") == 0
    installed_files(request, session)


def test_uninstall(session, msiexec):
    assert msiexec("/x", "{msi}", "/qn") == 0
    assert install_folder(session[1]) is None, "uninstalling left the folder"
