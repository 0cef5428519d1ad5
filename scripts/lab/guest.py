"""Inside the guest: the lab's cases under pytest (test_lab.py, with its fixtures in conftest.py),
for the builds given: Linux first, then the page, then Wine. Each run leaves its log, trace (and
the page's screenshot) in the results, and the guest one JUnit report for its builds, which the
CTest tests read."""
import os

import pytest

from lab import runs

ORDER = {"linux": 0, "web": 1, "i686": 2, "x86_64": 3}


def marker_expression(marks, chosen):
    """The cases of a guest: those that MARKS selects, and unless runs are CHOSEN by name, those
    of the test command alone."""
    return " and ".join(f"({part})" for part in [marks, "" if chosen else "not proven_elsewhere"]
                        if part)


def guest(results, tools, builds, chosen, scripts, name, marks=""):
    """Runs the cases CHOSEN (default: those of the test command; "all": every one) of BUILDS,
    of those that the marker expression MARKS selects, into the report NAME.junit.xml. Returns 0
    once every case has a verdict in the report, whatever the verdicts."""
    builds = sorted(builds, key=lambda build: ORDER.get(runs.platform_of(build), 9))
    selection = marker_expression(marks, chosen)
    arguments = [os.path.join(scripts, "lab", "test_lab.py"), "-p", "no:cacheprovider", "-v",
                 "-rfE", "--color=no", "--strict-markers", "--results", results, "--tools", tools,
                 *(f"--build={build}" for build in builds),
                 "--junitxml", os.path.join(results, f"{name}.junit.xml"),
                 # Only a fault of the test bed is worth a second try.
                 "--reruns", "1", "--only-rerun", "TestBedFault",
                 # Beyond the longest run's own limits (Ansible's 900 s): a case that hangs the
                 # harness ends there, not at the guest's time limit.
                 "--timeout", "1200"]
    if selection:
        arguments += ["-m", selection]
    if chosen and "all" not in chosen:
        arguments += [f"--run={run}" for run in chosen]
    status = pytest.main(arguments)
    # A guest that takes part of a build's cases may find none of the runs chosen by name.
    done = [pytest.ExitCode.OK, pytest.ExitCode.TESTS_FAILED]
    if marks and chosen:
        done.append(pytest.ExitCode.NO_TESTS_COLLECTED)
    return 0 if status in done else int(status)
