"""Inside the guest: the lab's cases under pytest (test_lab.py, with its fixtures in conftest.py),
for the builds given: Linux first, then the page, then Wine. Each run leaves its log, trace (and
the page's screenshot) in the results, and the guest one JUnit report for its builds, which the
CTest tests read."""
import os

import pytest

from lab import runs

ORDER = {"linux": 0, "web": 1, "i686": 2, "x86_64": 3}


def junit_path(results, platforms):
    return os.path.join(results, "-".join(platforms) + ".junit.xml")


def guest(results, tools, builds, chosen, scripts):
    """Runs the cases CHOSEN (default: those of the test command; "all": every one) of BUILDS.
    Returns 0 once every case has a verdict in the report, whatever the verdicts."""
    builds = sorted(builds, key=lambda build: ORDER.get(runs.platform_of(build), 9))
    platforms = [runs.platform_of(build) for build in builds]
    arguments = [os.path.join(scripts, "lab", "test_lab.py"), "-p", "no:cacheprovider", "-v",
                 "-rfE", "--color=no", "--strict-markers", "--results", results, "--tools", tools,
                 *(f"--build={build}" for build in builds),
                 "--junitxml", junit_path(results, platforms),
                 # Only a fault of the test bed is worth a second try.
                 "--reruns", "1", "--only-rerun", "TestBedFault",
                 # Beyond the longest run's own limits (Ansible's 900 s): a case that hangs the
                 # harness ends there, not at the guest's time limit.
                 "--timeout", "1200"]
    if not chosen:
        arguments += ["-m", "not proven_elsewhere"]
    elif "all" not in chosen:
        arguments += [f"--run={name}" for name in chosen]
    status = pytest.main(arguments)
    return 0 if status in (pytest.ExitCode.OK, pytest.ExitCode.TESTS_FAILED) else int(status)
