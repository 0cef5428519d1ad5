"""Each run of each build in the guest: its program against the devices, judged once the trace is
complete (the fixtures are in conftest.py)."""
import os

from lab import judge
from lab.conftest import TestBedFault


def test_run(case, bench, log, request):
    _, run = case
    ran, status, devices_log = bench()
    if ran.problem and run.platform != "web":
        verdict = judge.fail("program", ran.problem)
    else:
        trace_path = os.path.join(request.config.getoption("results"),
                                  f"{run.platform}.{run.name}.trace")
        verdict = judge.judge(run, ran, trace_path, status, devices_log, log)
    log(verdict.line(run.name))
    if not verdict.ok:
        raise (TestBedFault if verdict.worth_retrying else AssertionError)(
            f"{verdict.cause}: {verdict.detail}")
