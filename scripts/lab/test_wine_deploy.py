"""touchpatch-cli.exe (i686 or x86-64) under Wine as a Windows deployment system runs it, from
cmd /c lines, against the simulated touch controller of our own hid.dll and setupapi.dll: the
install command touchpatch-deploy.cmd in every scenario that the companion patches (its exit
status and JSON, the folder's DACL asked for, the marker that it keeps after a success only,
nothing written in the temporary folders), each of its own failures with its status and nothing
run, links left under its names; a second run that the marker makes a no-op, force, a swapped
controller, the log and its bound, busy as 1618, uninstall; and check --json, present and detect.

Wine's icacls.exe and powershell.exe are stubs that always succeed, and Wine runs every process as
one user: the prefix's are replaced by the recording tool, which records its command line and
exits with the status that the case asks of it (made native, or the 64-bit Wine runs its builtin
ones from the system folder all the same).

  pytest test_wine_deploy.py --cli touchpatch-cli.exe --dlls DIR --deploy touchpatch-deploy.cmd
                             --recorder recording_tool.exe
"""
import glob
import json
import os
import re
import shutil
from dataclasses import dataclass

import pytest

from lab import table, wine
from lab.conftest import needs, run_in_wine, sent

pytestmark = needs("cli", "dlls", "deploy", "recorder")

SCENARIOS = table.load()
DACL = ("/inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F "
        "*S-1-5-32-545:(OI)(CI)RX")


@dataclass
class Machine:
    prefix: tuple
    work: str
    app: str      # the folder of the install command and the program, as a package holds them
    home: str     # %ProgramData%\touchpatch
    exe: str
    recorder: str

    @property
    def marker(self):
        return os.path.join(self.home, "patched.json")


@dataclass
class Ran:
    status: int
    output: str
    frames: list
    recorded: str  # the recording tool's command lines


def temporary_files(prefix):
    """What is in the temporary folders, but for the simulated bus's own device folders."""
    drive = os.path.join(prefix, "drive_c")
    return sorted(path for folder in [os.path.join(drive, "windows", "temp"),
                                      *glob.glob(os.path.join(drive, "users", "*", "Temp"))]
                  for path in glob.glob(os.path.join(folder, "*"))
                  if not os.path.basename(path).startswith("touchpatch-simbus-"))


@pytest.fixture(scope="module")
def machine(request, session, tmp_path_factory):
    loader, folder = session
    work = str(tmp_path_factory.mktemp("machine"))
    app = os.path.join(work, "app")
    os.makedirs(app)
    exe = request.config.getoption("cli")
    shutil.copy(exe, app)
    shutil.copy(request.config.getoption("deploy"), app)
    system = wine.system_folder_for(folder, loader)
    for stub in ("icacls.exe", os.path.join("WindowsPowerShell", "v1.0", "powershell.exe")):
        wine.replace_file(request.config.getoption("recorder"), os.path.join(system, stub))
    return Machine(session, work, app, os.path.join(folder, "drive_c", "ProgramData", "touchpatch"),
                   exe, request.config.getoption("recorder"))


@pytest.fixture
def cmd(machine):
    """cmd /c COMMAND... from a FOLDER (default: the package's) over the bus options; the
    recording tool exits with icacls_status and owner_status. Nothing may be left in the
    temporary folders."""
    before = temporary_files(machine.prefix[1])

    def run(devices, *command, folder=None, icacls_status=0, owner_status=0, cli_status=None,
            planted_by_icacls=()):
        trace_path = os.path.join(machine.work, "trace.txt")
        record = os.path.join(machine.work, "record.txt")
        for old in (trace_path, record):
            if os.path.exists(old):
                os.unlink(old)
        environment, line = run_in_wine(
            machine.prefix, "cmd", ["/c", *command], devices, trace_path,
            TOUCHPATCH_RECORD=wine.windows_path(record),
            TOUCHPATCH_STATUS_icacls=str(icacls_status),
            TOUCHPATCH_STATUS_powershell=str(owner_status),
            TOUCHPATCH_PLANT_icacls=";".join(wine.windows_path(os.path.join(machine.home, name))
                                             for name in planted_by_icacls),
            # The same device paths from one program to the next, as a machine has them.
            TOUCHPATCH_SIMBUS_FOLDER="machine",
            **({"TOUCHPATCH_STATUS_touchpatch-cli": str(cli_status)} if cli_status is not None
               else {}),
            WINEDLLOVERRIDES="icacls.exe,powershell.exe=n", WINEDEBUG="-all", DISPLAY="")
        status, output, _ = wine.run(line, environment, 60, cwd=folder or machine.app)
        print(f"cmd /c {' '.join(command)} (bus: {devices}): exit status {status}")
        print("".join(f"  | {text}\n" for text in output.splitlines()))
        recorded = ""
        if os.path.exists(record):
            with open(record, errors="replace") as lines:
                recorded = lines.read()
        assert temporary_files(machine.prefix[1]) == before, \
            "files were left in a temporary folder"
        return Ran(status, output, sent(trace_path), recorded)

    return run


def outcome_of(output):
    return json.loads(output)["outcome"]


@pytest.mark.parametrize("scenario", [scenario["name"] for scenario in SCENARIOS["scenarios"]
                                      if "patch" in scenario])
def test_install_command(machine, cmd, scenario):
    devices, shown = table.expected(SCENARIOS, table.find(SCENARIOS, scenario), "patch")
    # The first run makes the folder; the others find it.
    made = not os.path.isdir(machine.home)
    if not made and os.path.exists(machine.marker):
        os.unlink(machine.marker)
    ran = cmd(devices, "touchpatch-deploy.cmd")
    assert ran.frames == shown["frames"]
    assert ran.status == shown["status"]
    assert outcome_of(ran.output) == shown["outcome"]
    with open(os.path.join(machine.home, "touchpatch-cli.exe"), "rb") as installed, \
            open(machine.exe, "rb") as built:
        assert installed.read() == built.read(), "touchpatch-cli.exe is not in ProgramData"
    assert ran.recorded.count(f'"C:\\ProgramData\\touchpatch" {DACL}') == 1
    # The folder's own DACL alone: a recursive icacls would follow what a user planted inside.
    assert ran.recorded.count("icacls.exe") == 1
    # The owner is asked about a folder that was there before, never about one just made.
    assert ran.recorded.count("Get-Acl") == (0 if made else 1)
    if ran.status == 0:
        with open(machine.marker, errors="replace") as marker:
            assert marker.read().replace("\r", "") == ran.output, "the marker does not hold the JSON"
    else:
        assert not os.path.exists(machine.marker), f"a marker after exit status {ran.status}"
    assert not os.path.exists(os.path.join(machine.home, "result.json")), \
        "the result was left beside the marker"


def owned_by_another(machine, elsewhere):
    return {"owner_status": 1}


def a_file_in_its_place(machine, elsewhere):
    shutil.rmtree(machine.home)
    with open(machine.home, "w") as planted:
        planted.write("a-file\n")
    return {}


def a_link_in_its_place(machine, elsewhere):
    shutil.rmtree(machine.home)
    os.makedirs(os.path.join(elsewhere, "target"))
    os.symlink(os.path.join(elsewhere, "target"), machine.home)
    return {}


def icacls_fails(machine, elsewhere):
    return {"icacls_status": 5}


def program_missing(machine, elsewhere):
    shutil.copy(os.path.join(machine.app, "touchpatch-deploy.cmd"), elsewhere)
    return {"folder": elsewhere}


def result_is_a_folder(machine, elsewhere):
    os.makedirs(os.path.join(machine.home, "result.json"))
    with open(os.path.join(machine.home, "result.json", "inside"), "w") as planted:
        planted.write("a-file\n")
    return {}


def clear(machine):
    if os.path.islink(machine.home) or os.path.isfile(machine.home):
        os.unlink(machine.home)
    elif os.path.isdir(machine.home):
        shutil.rmtree(machine.home)
    shutil.rmtree(os.path.join(machine.work, "elsewhere"), ignore_errors=True)


# The install command's own failures: its exit status, and how the machine is set up. None runs
# the program: no frame crosses the bus, and nothing is printed.
@pytest.mark.parametrize("status,setup", [
    (20, owned_by_another), (21, a_file_in_its_place), (20, a_link_in_its_place),
    (22, icacls_fails), (23, program_missing), (24, result_is_a_folder),
], ids=["folder-of-another-owner", "folder-cannot-be-made", "folder-is-a-link",
        "dacl-cannot-be-set", "program-cannot-be-copied", "result-cannot-be-written"])
def test_install_command_refuses(machine, cmd, status, setup):
    clear(machine)
    elsewhere = os.path.join(machine.work, "elsewhere")
    os.makedirs(machine.home)
    os.makedirs(elsewhere)
    with open(os.path.join(machine.home, "touchpatch-cli.exe"), "w") as planted:
        planted.write("planted\n")
    ran = cmd("--version 1.0.7", "touchpatch-deploy.cmd", **setup(machine, elsewhere))
    clear(machine)
    assert (ran.frames, ran.status, ran.output) == ([], status, "")
    assert not os.path.exists(machine.marker)


# Links that a user left under the command's own names, in a folder made before (owned by SYSTEM,
# as an earlier version made it). What a link points to, a folder with a file, is never touched.
# Windows' rmdir takes a link to a folder away as itself and the run goes on; Wine's cannot remove
# a Unix link to a folder, so here the command refuses with that name's status and runs nothing.
# (Wine takes a Unix link to a file for the file itself, and its del deletes the target: no link
# to a file can be planted here as Windows would have it.)
@pytest.mark.parametrize("devices,status,name", [
    ("--version 1.0.7", 23, "touchpatch-cli.exe"),
    ("--version 1.0.7", 24, "result.json"),
    ("--no-controller", 20, "patched.json"),
], ids=["program-a-link-to-a-folder", "result-a-link-to-a-folder", "marker-a-link-to-a-folder"])
def test_links_under_its_names(machine, cmd, devices, status, name):
    clear(machine)
    target = os.path.join(machine.work, "elsewhere", "folder")
    os.makedirs(machine.home)
    os.makedirs(target)
    with open(os.path.join(target, "file"), "w") as kept:
        kept.write("keep\n")
    os.symlink(target, os.path.join(machine.home, name))
    ran = cmd(devices, "touchpatch-deploy.cmd")
    with open(os.path.join(target, "file")) as kept:
        assert kept.read() == "keep\n", f"what the link {name} pointed to was changed"
    clear(machine)
    assert (ran.frames, ran.status, ran.output) == ([], status, "")


# What another user put under the names kept from run to run, in the moment between the folder's
# making and its DACL (here the icacls stand-in plants them while it runs): none of it is taken
# for the command's own. The planted marker does not skip the patch, and neither log is appended.
def test_what_is_planted_before_the_dacl_is_taken_away(machine, cmd):
    clear(machine)
    kept = ("patched.json", "touchpatch.log", "touchpatch.log.1")
    ran = cmd("--version 1.0.7", "touchpatch-deploy.cmd", planted_by_icacls=kept)
    assert (ran.status, outcome_of(ran.output)) == (0, "patched")
    with open(machine.marker) as marker:
        assert json.loads(marker.read())["outcome"] == "patched"
    assert [logged_outcome(line) for line in log_lines(machine)] == ["patched"]
    assert not os.path.exists(os.path.join(machine.home, "touchpatch.log.1"))
    clear(machine)


def test_check_json_from_cmd(machine, cmd):
    devices, shown = table.expected(SCENARIOS, table.find(SCENARIOS, "patched"), "check")
    ran = cmd(devices, os.path.basename(machine.exe), "check", "--json")
    assert ran.frames == shown["frames"]
    assert ran.status == shown["status"]
    assert outcome_of(ran.output) == shown["outcome"]


def log_lines(machine):
    path = os.path.join(machine.home, "touchpatch.log")
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as log:
        return [line for line in log.read().replace("\r", "").split("\n") if line]


def logged_outcome(line):
    """The outcome of a log line: the run's time, then its JSON."""
    return json.loads(line[line.index("{"):])["outcome"]


PATCH_FRAMES = table.expected(SCENARIOS, table.find(SCENARIOS, "patched"), "patch")[1]["frames"]


# Group Policy runs the command at every refresh: once the marker names the controller present,
# a run sends nothing and says so in detect's JSON; force patches all the same; a controller that
# the marker does not name (another model, or the same model as another device) is patched.
# Every run leaves a line in the log, with its time.
@pytest.mark.parametrize("swapped", ["--ids 1BFD:1688", "--decoys 1"],
                         ids=["another-model", "the-same-model-elsewhere"])
def test_second_run_force_and_a_swapped_controller(machine, cmd, swapped):
    clear(machine)
    first = cmd("--version 1.0.7", "touchpatch-deploy.cmd")
    again = cmd("--version 1.0.7", "touchpatch-deploy.cmd")
    forced = cmd("--version 1.0.7", "touchpatch-deploy.cmd", "force")
    other = cmd(f"--version 1.0.7 {swapped}", "touchpatch-deploy.cmd")
    assert (first.status, first.frames, outcome_of(first.output)) == (0, PATCH_FRAMES, "patched")
    assert (again.status, again.frames, outcome_of(again.output)) == (0, [], "detected")
    assert (forced.status, forced.frames, outcome_of(forced.output)) == (0, PATCH_FRAMES,
                                                                         "patched")
    assert (other.status, other.frames, outcome_of(other.output)) == (0, PATCH_FRAMES, "patched")
    with open(machine.marker) as marker:
        assert json.loads(marker.read())["controller"] == json.loads(other.output)["controller"]
    lines = log_lines(machine)
    assert [logged_outcome(line) for line in lines] == ["patched", "detected", "patched",
                                                        "patched"]
    # The machine's date and time, as cmd's %DATE% and %TIME% give them, before the JSON.
    assert all(re.match(r"^\S+ \d{1,2}:\d\d\S* (AM |PM )?\{", line) for line in lines), lines
    clear(machine)


def test_the_log_is_bounded(machine, cmd):
    clear(machine)
    os.makedirs(machine.home)
    old = "an earlier run\r\n" * 5000  # 75 000 bytes
    with open(os.path.join(machine.home, "touchpatch.log"), "w", newline="") as log:
        log.write(old)
    ran = cmd("--no-controller", "touchpatch-deploy.cmd")
    assert ran.status == 4
    with open(os.path.join(machine.home, "touchpatch.log.1"), newline="") as moved:
        assert moved.read() == old
    assert [logged_outcome(line) for line in log_lines(machine)] == ["no-controller-answered"]
    clear(machine)


# busy (7) is the deployment systems' 1618 when the command is asked for it; the lock's wait is
# long, so the companion here is the recording tool, told to end with 7. Wine hands a Windows
# exit status on to Linux as its low byte alone: 1618 arrives as 82.
@pytest.mark.parametrize("arguments,status", [([], 7), (["retry-1618"], 1618 % 256)],
                         ids=["as-it-is", "retry-1618"])
def test_busy(machine, cmd, arguments, status):
    clear(machine)
    elsewhere = os.path.join(machine.work, "elsewhere")
    os.makedirs(elsewhere)
    shutil.copy(os.path.join(machine.app, "touchpatch-deploy.cmd"), elsewhere)
    shutil.copy(machine.recorder, os.path.join(elsewhere, "touchpatch-cli.exe"))
    ran = cmd("--version 1.0.7", "touchpatch-deploy.cmd", *arguments, folder=elsewhere,
              cli_status=7)
    clear(machine)
    assert (ran.status, ran.frames) == (status, [])


def test_an_unknown_argument_runs_nothing(machine, cmd):
    clear(machine)
    ran = cmd("--version 1.0.7", "touchpatch-deploy.cmd", "now")
    assert (ran.status, ran.frames, ran.output) == (2, [], "")
    assert not os.path.exists(machine.home)


# Uninstalling takes the command's files away, and the folder when nothing else is in it; the
# controller keeps its parameters, and the output says so.
@pytest.mark.parametrize("left", [None, "notes.txt"], ids=["empty", "another-file-left"])
def test_uninstall(machine, cmd, left):
    clear(machine)
    assert cmd("--version 1.0.7", "touchpatch-deploy.cmd").status == 0
    cmd("--version 1.0.7", "touchpatch-deploy.cmd")  # a log line more
    if left:
        with open(os.path.join(machine.home, left), "w") as other:
            other.write("not ours\n")
    ran = cmd("--version 1.0.7", "touchpatch-deploy.cmd", "uninstall")
    assert (ran.status, ran.frames) == (0, [])
    assert "the touch controller keeps the parameters" in ran.output
    if left:
        assert os.listdir(machine.home) == [left]
    else:
        assert not os.path.exists(machine.home)
    again = cmd("--version 1.0.7", "touchpatch-deploy.cmd", "uninstall")
    assert again.status == 0
    clear(machine)


# The detection and requirement scripts' one call each, from cmd /c, since Wine has no PowerShell.
@pytest.mark.parametrize("devices,present,detected", [
    ("--version 1.0.7", (0, "controller-present"), 0),
    ("--version 1.0.7 --ids 1BFD:1688", (0, "controller-present"), 10),
    ("--version 1.0.7 --decoys 1", (0, "controller-present"), 10),
    ("--no-controller", (4, "no-controller"), 4),
], ids=["patched", "another-model", "the-same-model-elsewhere", "absent"])
def test_present_and_detect_from_cmd(machine, cmd, devices, present, detected):
    clear(machine)
    assert cmd("--version 1.0.7", "touchpatch-deploy.cmd").status == 0
    cli = os.path.join(machine.home, "touchpatch-cli.exe")
    shown = cmd(devices, wine.windows_path(cli), "present")
    found = cmd(devices, wine.windows_path(cli), "detect", "<",
                wine.windows_path(machine.marker))
    clear(machine)
    assert (shown.status, shown.output.strip(), shown.frames) == (*present, [])
    assert (found.status, found.frames) == (detected, [])
    if detected == 0:
        assert found.output.startswith("the patch is recorded for the controller present: ")
