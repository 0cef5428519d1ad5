"""The real touchpatch.exe and touchpatch-cli.exe (i686 or x86-64) under Wine against the simulated
touch controller of our own hid.dll and setupapi.dll, in a prefix copied from the build's template
(wine.py template), as the lab judges a run: the frames that crossed the bus, and touchpatch.exe's
box (caption, text, the only window shown, closed with Enter) and exit status, or the companion's
exit status and output. Without the simulated DLLs, on Wine's own hid.dll: the smoke run with no
controller, and a hid.dll planted beside each program.

  pytest test_wine_e2e.py --exe touchpatch.exe --dlls DIR [--run SCENARIO]... [--screenshot PNG]
  pytest test_wine_e2e.py --cli touchpatch-cli.exe --dlls DIR
  pytest test_wine_e2e.py --exe touchpatch.exe
  pytest test_wine_e2e.py --planted hid.dll --control loads_hid.exe --exe touchpatch.exe
                          --cli touchpatch-cli.exe
"""
import json
import os
import re
import shutil
import subprocess
import time

import pytest

from lab import judge, table, windows, wine
from lab.conftest import needs, run_in_wine, sent

SCENARIOS = table.load()
# The scenarios that touchpatch.exe runs here; the lab runs them all over Wine's own HID stack.
TOUCHPATCH_SCENARIOS = ["patched", "no-patch-needed", "parameter-refused", "no-controller",
                        "behind-decoys"]
# What only the companion does: bus options, arguments, exit status, a pattern that a line of the
# output matches, frames.
COMPANION_ONLY = {
    "patch-verbose": ("--version 1.0.7 --decoys 3", ["patch", "--verbose"], 0,
                      r"^firmware 1\.0\.7: patched$", ["OI", "SP3B00C8", "SP3C0078", "SP3E0100", "PL"]),
    "list": ("--decoys 3", ["list"], 0, r"^\* 1234:8888  FF00  13 ", []),
    "bad-usage": ("--version 1.0.7", ["patch", "now"], 2, r"^$", []),
    "version": ("--version 1.0.7", ["--version"], 0, r"^commit [0-9a-f]{40}(-dirty)?$", []),
}


@pytest.fixture
def display(prefix, tmp_path, monkeypatch):
    """A display of its own for one run, which the window watch looks at too. The program starts
    the Wine session on it (its output goes to a file, which Wine's services may keep), and the
    session, whose desktop holds the display, ends with the run."""
    shown_on = wine.Display(str(tmp_path))
    problem = shown_on.start()
    assert not problem, problem
    monkeypatch.setenv("DISPLAY", shown_on.name)
    yield shown_on.name
    wine.stop_server(prefix[1])
    shown_on.stop()


@needs("exe", "dlls")
@pytest.mark.parametrize("scenario", TOUCHPATCH_SCENARIOS)
def test_touchpatch(request, scenario, prefix, display, tmp_path):
    devices, shown = table.expected(SCENARIOS, table.find(SCENARIOS, scenario), "touchpatch")
    exe = request.config.getoption("exe")
    trace_path, wine_log = str(tmp_path / "trace.txt"), str(tmp_path / "wine.log")
    environment, command = run_in_wine(prefix, exe, [], devices, trace_path,
                                       WINEDEBUG="-all,+relay", DISPLAY=display)
    with open(wine_log, "wb") as log:
        program = subprocess.Popen(["timeout", "120", *command], stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, env=environment)
    names, closed, still_running = windows.watch_process(
        program.pid, 60, request.config.getoption("screenshot") or "", print,
        running=lambda: program.poll() is None)
    if still_running:
        program.kill()
    status = program.wait()
    assert not still_running, f"still running after a minute (shown: {names})"
    # The simulated bus writes its trace as soon as the program loads it.
    if not os.path.exists(trace_path):
        with open(wine_log, errors="replace") as log:
            lines = [line for line in log if ":Call " not in line and ":Ret " not in line]
        pytest.fail(f"no trace: the simulated hid.dll was never loaded (exit status {status}): "
                    + "".join(lines[-20:]))
    assert sent(trace_path) == shown["frames"]
    verdict = judge.judge_box(shown["message"] or "", wine_log, names, closed, status, print)
    assert verdict.ok, verdict.detail


def run_cli(request, prefix, devices, arguments, trace_path):
    environment, command = run_in_wine(prefix, request.config.getoption("cli"), arguments, devices,
                                       trace_path, WINEDEBUG="-all", DISPLAY="")
    status, output, errors = wine.run(command, environment, 60)
    print(f"touchpatch-cli {' '.join(arguments)} (bus: {devices}): exit status {status}")
    print("".join(f"  | {line}\n" for line in output.splitlines()))
    return status, output, errors


def line_matches(pattern, output):
    return any(re.search(pattern, line) for line in output.splitlines() or [""])


# The scenarios that every tier runs, checked and patched.
TABLE_CASES = [pytest.param(scenario["name"], command, id=f"{scenario['name']}-{command}")
               for scenario in SCENARIOS["scenarios"] if "patch" in scenario
               for command in ("check", "patch")]


@needs("cli", "dlls")
@pytest.mark.parametrize("scenario,command", TABLE_CASES)
def test_companion_in_each_scenario(request, scenario, command, session, tmp_path):
    try:
        devices, shown = table.expected(SCENARIOS, table.find(SCENARIOS, scenario), command)
    except KeyError:
        pytest.skip(f"{scenario} says nothing of {command}")
    trace_path = str(tmp_path / "trace.txt")
    status, output, _ = run_cli(request, session, devices, [command], trace_path)
    assert sent(trace_path) == shown["frames"]
    assert status == shown["status"]
    first = "^" + table.ere_escape(shown["output"].splitlines()[0]) + "$"
    assert line_matches(first, output), f"no output line matches {first}"


@needs("cli", "dlls")
@pytest.mark.parametrize("row", COMPANION_ONLY)
def test_what_only_the_companion_does(request, row, session, tmp_path):
    devices, arguments, expected_status, pattern, frames = COMPANION_ONLY[row]
    trace_path = str(tmp_path / "trace.txt")
    status, output, errors = run_cli(request, session, devices, arguments, trace_path)
    assert sent(trace_path) == frames
    assert status == expected_status
    assert line_matches(pattern, output), f"no output line matches {pattern}"
    if row == "bad-usage":
        assert "unexpected argument now" in errors


@needs("cli", "dlls")
def test_check_json(request, session, tmp_path):
    status, output, _ = run_cli(request, session, "--version 1.0.7", ["check", "--json"],
                                str(tmp_path / "trace.txt"))
    result = json.loads(output)
    assert (result["outcome"], result["versionBytes"], status) == ("patch-applies", "312E302E37", 5)


@pytest.mark.skipif("not config.getoption('exe') or config.getoption('dlls') or "
                    "config.getoption('planted')", reason="the smoke run is touchpatch.exe's alone, "
                    "on Wine's own hid.dll")
def test_smoke(request, prefix, tmp_path):
    """touchpatch.exe on a machine with no touch controller, and no display: it exits 0 without
    showing a message box, well within a minute. (With no display a message box still goes
    through the dialog code, which says so.)"""
    loader, folder = prefix
    started = time.monotonic()
    status, output, errors = wine.run(
        [loader, request.config.getoption("exe")],
        wine.environment(folder, WINEDEBUG="-all,+dialog", DISPLAY=""), 60)
    elapsed_ms = round((time.monotonic() - started) * 1000)
    print(f"exit status {status} after {elapsed_ms} ms")
    assert "message box font" not in output + errors, "a message box was shown"
    assert status == 0, (output + errors)[-2000:]
    assert elapsed_ms < 30000


# A hid.dll whose loading leaves a mark, planted beside each program, which runs from its own
# folder with the search order that Windows uses for a DLL that is not a known one
# (WINEDLLOVERRIDES=hid=n,b: the program's folder first, then the system folder). The control, a
# program that imports hid.dll as usual, must load the planted one: it shows that the test can see
# the fault. Our programs must not, and must still run, on the system's own hid.dll: touchpatch.exe
# with no controller (no box, exit 0), touchpatch-cli.exe's list with none (exit 4).
PLANTED_RUNS = {"control": ("control", [], None, True), "touchpatch": ("exe", [], 0, False),
                "touchpatch-cli": ("cli", ["list"], 4, False)}


@needs("planted", "control", "exe", "cli")
@pytest.mark.parametrize("program", PLANTED_RUNS)
def test_planted_hid_dll(request, prefix, tmp_path, program):
    option, arguments, expected_status, loads = PLANTED_RUNS[program]
    loader, folder = prefix
    exe = request.config.getoption(option)
    app = tmp_path / "app"
    app.mkdir()
    shutil.copy(exe, app)
    shutil.copyfile(request.config.getoption("planted"), app / "hid.dll")
    status, output, errors = wine.run(
        [loader, os.path.basename(exe), *arguments],
        wine.environment(folder, WINEDLLOVERRIDES="hid=n,b", WINEDEBUG="-all", DISPLAY=""), 60,
        cwd=app)
    # Named as the program imported it: HID.DLL in the 64-bit toolchain's import library.
    loaded = any(name.lower() == "hid.dll.loaded" for name in os.listdir(app))
    print(f"{os.path.basename(exe)} {' '.join(arguments)}: exit status {status}, "
          f"planted hid.dll loaded: {loaded}")
    assert loaded == loads, "the control did not load the planted hid.dll: the test shows nothing" \
        if loads else f"{os.path.basename(exe)} loaded the hid.dll planted beside it"
    if expected_status is not None:
        assert status == expected_status, output + errors
