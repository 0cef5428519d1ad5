"""The lab's cases under pytest, in the guest: one case per run of each build, made from the runs
(scripts/lab/runs.py, over tests/scenarios.json), in the order that keeps runs on the same devices
together.

- Runs on the same devices form a group. Under Wine they follow one another in one Wine session,
  and in Chromium in one browser, started after the devices exist (neither sees hotplug without
  udevd); the devices' tool takes the next run's behaviour on the same devices. On Linux each run
  gets devices of its own.
- A case that fails for a fault of the test bed (TestBedFault: the Wine session that did not
  start, a box that Wine never put on the screen) runs once more, alone on devices of its own
  (pytest-rerunfailures, --only-rerun TestBedFault); its log says so, and so does its JUnit entry.
- After each case the trace must end clean, and no decoy may have been written, or opened where
  the platform's listing needs no open.
"""
import glob
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

import pytest

from lab import judge, page, poll, runners, runs, table, trace, wine
from lab.devices import Devices

PREFIX_IN_MEMORY = "/dev/shm/touchpatch-prefix"
PAGE_URL = runners.PAGE_URL
WINE_PLATFORMS = ("i686", "x86_64")


class TestBedFault(AssertionError):
    """A fault of the test bed, not of the program: the case runs once more."""

    __test__ = False


def pytest_addoption(parser):
    group = parser.getgroup("lab")
    group.addoption("--results", help="the folder for each run's log, trace and screenshot")
    group.addoption("--tools", help="the folder of touchpatch-uhid and touchpatch-usb")
    group.addoption("--build", action="append", default=[],
                    help="a build folder in the guest (repeated), named by its platform")
    group.addoption("--run", action="append", default=[], dest="chosen",
                    help="a run to make (repeated; default: every one that -m leaves)")
    wine_runs = parser.getgroup("Wine runs with the simulated DLLs")
    wine_runs.addoption("--exe", help="touchpatch.exe")
    wine_runs.addoption("--cli", help="touchpatch-cli.exe")
    wine_runs.addoption("--dlls", help="the folder of the simulated hid.dll and setupapi.dll")
    wine_runs.addoption("--screenshot", help="a picture of the first box shown, as PNG")
    wine_runs.addoption("--deploy", help="the install command, touchpatch-deploy.cmd")
    wine_runs.addoption("--recorder", help="the tool that stands in for icacls and powershell")
    wine_runs.addoption("--planted", help="a hid.dll that leaves a mark when loaded")
    wine_runs.addoption("--control", help="a program that imports hid.dll as usual")
    wine_runs.addoption("--msi", help="the Windows Installer package")


def pytest_configure(config):
    config.addinivalue_line("markers", "proven_elsewhere(platform, run): a run of the test "
                            "command proves this one on the same stack")
    config.addinivalue_line("markers", "ansible: a play of the Ansible role, which a guest of "
                            "its own may take")


def pytest_generate_tests(metafunc):
    if "case" not in metafunc.fixturenames:
        return
    scenarios = table.load()
    cases = []
    for build in metafunc.config.getoption("build"):
        platform = runs.platform_of(build)
        for name in runs.all_names_for(platform):
            proof = runs.proven_by(platform, name)
            marks = [pytest.mark.proven_elsewhere(*proof)] if proof else []
            run = runs.run_of(platform, name, scenarios)
            # The plays that follow one another in one kiosk's root; a dry run in a root of its
            # own may go where there is time.
            if run.program == "ansible" and run.apt_lists != "untouched":
                marks.append(pytest.mark.ansible)
            cases.append(pytest.param((build, run), id=f"{platform}.{name}", marks=marks))
    metafunc.parametrize("case", cases)


def run_of_item(item):
    """The lab's run of a case, or None for a test of another kind."""
    params = getattr(item, "callspec", None) and item.callspec.params
    return params["case"][1] if params and "case" in params else None


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(config, items):
    """The runs chosen by name (a lab run's, or a case's parameter), and then each lab case's
    follower on the same devices, once the selection is final."""
    chosen = config.getoption("chosen")
    if chosen:
        def name_of(item):
            run = run_of_item(item)
            return run.name if run else getattr(item, "callspec", None) and item.callspec.id
        kept = [item for item in items if name_of(item) in chosen]
        config.hook.pytest_deselected(items=[item for item in items if item not in kept])
        items[:] = kept
    for item, later in zip(items, items[1:] + [None]):
        item.follower = None
        run, next_run = run_of_item(item), later and run_of_item(later)
        if run and next_run and run.platform == next_run.platform != "linux" and \
                run.key == next_run.key:
            item.follower = next_run


class Log:
    """A run's log: what happened, in order, and the verdict last."""

    def __init__(self, path):
        self.file = open(path, "w")

    def __call__(self, text):
        if text:
            self.file.write(text.rstrip("\n") + "\n")
            self.file.flush()

    def close(self):
        self.file.close()


class Session:
    """A Wine session on a display of its own, for a group of runs."""

    def __init__(self, loader, work):
        self.loader = loader
        self.display = wine.Display(work)

    def start(self, tell):
        problem = self.display.start()
        if problem:
            return problem
        os.environ["DISPLAY"] = self.display.name
        started = time.monotonic()
        # Its server stays until the group ends; else it would stop a few seconds after
        # wineboot, and each program would start the whole session again.
        subprocess.run([wine.WINESERVER, "-p"])
        if wine.quiet(["timeout", "300", self.loader, "wineboot"], 330,
                      env=dict(os.environ, WINEDEBUG="-all")) != 0:
            return "the Wine session did not start"
        tell(f"Wine session up in {runners.milliseconds_since(started)} ms")
        return ""

    def stop(self):
        subprocess.run([wine.WINESERVER, "-k"], stderr=subprocess.DEVNULL)
        self.display.stop()


class Bench:
    """The devices of a group of runs, with the Wine session or the Chromium above them."""

    def __init__(self, build, run, tools, results):
        self.build, self.platform, self.results = build, run.platform, results
        self.work = tempfile.mkdtemp()
        self.devices = Devices(os.path.join(tools, runs.TOOLS[run.transport]), self.work)
        self.session = Session(wine.loader_for(os.path.join(build, "touchpatch.exe")), self.work) \
            if run.platform in WINE_PLATFORMS else None
        self.browser = None
        self.first = run.name
        self.expected = run.name  # the run that the devices behave as now

    def trace_path(self, run):
        return os.path.join(self.results, f"{run.platform}.{run.name}.trace")

    def start(self, run, tell):
        """The devices as RUN's, and the session or browser above them: "" or what failed, with
        whether the test bed is to blame."""
        problem = self.devices.start(run.devices, self.trace_path(run))
        if problem:
            return problem, False
        if self.session:
            problem = self.session.start(tell)
            if problem:
                return problem, True
        if self.platform == "web":
            self.browser = page.Chromium(user=run.as_user)
        return "", False

    def run(self, run, tell, follower):
        """Runs RUN's program, then moves the devices on to FOLLOWER's behaviour, or stops them
        with what is above them: either completes RUN's trace. Returns what the program did,
        the controller's device, and the devices' tool's status with its log when not 0."""
        tell(self.devices.describe())
        controller = self.devices.controller_path()
        try:
            ran = self.run_program(run, tell)
        finally:
            status = self.finish(follower, tell)
        # Wine's logs: wine.log, or a pair's wine.0.log and wine.1.log, into the results, where
        # the judge reads them; the next run writes its own.
        kept = {}
        for log_name in sorted(glob.glob(os.path.join(self.work, "wine*.log"))):
            kept[log_name] = os.path.join(
                self.results, f"{run.platform}.{run.name}.{os.path.basename(log_name)}")
            shutil.move(log_name, kept[log_name])
        for did in [ran, *ran.parts]:
            did.wine_log = kept.get(did.wine_log, did.wine_log)
        return ran, controller, status, self.devices.tool_log() if status else ""

    def finish(self, follower, tell):
        """Moves the devices on to FOLLOWER's behaviour, or stops everything: returns the
        devices' tool's status. Devices that cannot move on are stopped: the follower starts
        devices of its own."""
        if follower:
            problem = self.devices.next(follower.devices, self.trace_path(follower))
            if not problem:
                self.expected = follower.name
                return 0
            tell(f"the devices did not take {follower.name}'s behaviour, and stop: {problem}")
        self.expected = ""
        self.stop()
        return self.devices.stop()

    def run_program(self, run, tell):
        if run.platform == "web":
            return runners.run_page(run, self.results, tell, self.browser)
        if run.program == "ansible":
            return runners.run_ansible(run, self.build, tell)
        if run.program == "pair":
            return runners.run_pair(run, self.build, self.session.loader if self.session else "",
                                    self.work, tell)
        if self.session:
            return runners.run_wine(run, self.build, self.session.loader, self.work, tell)
        if run.from_package:
            installed, problem = runners.install_package(self.build, self.work, tell)
            if problem:
                return runners.Ran(1, problem=problem)
            return runners.run_linux(run, installed, tell)
        if run.as_user:
            folder = runners.own_copy(self.build, ["touchpatch", "touchpatch-cli"])
            ran = runners.run_linux(run, folder, tell)
            # touchpatch, as the same user, must stay silent.
            silent = runners.run_linux(
                runs.Run(run.platform, run.name, run.devices, "touchpatch", [],
                         as_user=run.as_user), folder, tell)
            if silent.status != 0 or silent.output:
                ran.problem = (f"touchpatch as an ordinary user: exit status {silent.status}, "
                               f"printed {silent.output!r}")
            return ran
        return runners.run_linux(run, self.build, tell)

    def stop(self):
        """Ends what is above the devices; the devices stay until finish or Lab.stop."""
        if self.session:
            self.session.stop()
            self.session = None
        if self.browser:
            self.browser.close()
            self.browser = None


class Lab:
    """The one group whose devices are up, across cases."""

    def __init__(self, config):
        self.tools = config.getoption("tools")
        self.results = config.getoption("results")
        self.bench = None

    def bench_for(self, build, run, tell, alone):
        """The bench on which RUN's devices behave as RUN's: the group's, when it is up and
        waiting for RUN, else a new one, started."""
        if self.bench and not alone and self.bench.expected == run.name and \
                self.bench.platform == run.platform:
            above = " and in the Wine session" if self.bench.session else \
                " and in the Chromium" if self.bench.browser else ""
            tell(f"on the devices{above} of {run.platform}.{self.bench.first}, behaving anew")
            return self.bench
        self.stop()
        self.bench = Bench(build, run, self.tools, self.results)
        problem, test_bed = self.bench.start(run, tell)
        if problem:
            self.stop()
            raise (TestBedFault if test_bed else AssertionError)(problem)
        return self.bench

    def stop(self):
        if self.bench:
            self.bench.stop()
            self.bench.devices.stop()
            self.bench = None


@pytest.fixture(scope="session")
def lab(request):
    lab = Lab(request.config)
    yield lab
    lab.stop()


@pytest.fixture(scope="session")
def wine_prefix(request):
    """The prefix that the host made, copied into the guest's memory: read over 9p, its 1.3 GB
    made every Wine program start take seconds more."""
    started = time.monotonic()
    copied = subprocess.run(["cp", "-a", os.path.join(request.config.getoption("results"),
                                                       "prefix"), PREFIX_IN_MEMORY],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if copied.returncode != 0:
        pytest.fail("the Wine prefix could not be copied into memory: "
                    + copied.stdout.decode(errors="replace"))
    os.environ["WINEPREFIX"] = PREFIX_IN_MEMORY
    print(f"prefix copied into memory in {round(time.monotonic() - started)} s")
    return PREFIX_IN_MEMORY


@pytest.fixture(scope="session")
def web_site(request):
    """The loopback up, the policy that grants http://localhost:8000 the controllers in an
    overlay over Chromium's /etc (the host's root is read-only here), and the page served."""
    site = next(build for build in request.config.getoption("build") if runs.platform_of(build) == "web")
    scripts = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    overlay = "/tmp/chromium-etc"
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["insmod", f"/lib/modules/{os.uname().release}/kernel/fs/overlayfs/overlay.ko"],
                   stderr=subprocess.DEVNULL)
    os.makedirs(f"{overlay}/upper/policies/managed", exist_ok=True)
    os.makedirs(f"{overlay}/work", exist_ok=True)
    shutil.copy(os.path.join(scripts, "webhid-policy.json"),
                f"{overlay}/upper/policies/managed/touchpatch.json")
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    f"lowerdir=/etc/chromium,upperdir={overlay}/upper,workdir={overlay}/work",
                    "/etc/chromium"], check=True)
    with open("/tmp/http-server.log", "wb") as server_log:
        server = subprocess.Popen([os.path.join(scripts, "serve-web.sh"), site, "8000"],
                                  stdout=server_log, stderr=subprocess.STDOUT)

    def served():
        try:
            urllib.request.urlopen(PAGE_URL, timeout=5)
            return True
        except OSError:
            return False

    if not poll.wait_for(served, 10):
        with open("/tmp/http-server.log", errors="replace") as log:
            pytest.fail("the page's server did not start: " + log.read())
    yield PAGE_URL
    server.terminate()
    server.wait()


@pytest.fixture
def log(request, case):
    _, run = case
    path = os.path.join(request.config.getoption("results"), f"{run.platform}.{run.name}.log")
    rerun = getattr(request.node, "execution_count", 1) > 1
    if rerun and os.path.exists(path):
        os.replace(path, path.replace(".log", ".first-try.log"))
    log = Log(path)
    if rerun:
        first_try = FIRST_TRIES.get(request.node.nodeid, "")
        request.node.user_properties.append(("first-try", first_try))
        log(f"(run again, alone: the first try failed for the test bed: {first_try}; its log is "
            f"{os.path.basename(path.replace('.log', '.first-try.log'))})")
    yield log
    log.close()


@pytest.fixture
def bench(request, lab, case, log):
    """Runs the case's program on devices that behave as its run's, with the session or browser
    above them, and completes its trace: the program's Ran, and the devices' tool's status with
    its log. A case run again runs alone, on devices of its own."""
    build, run = case
    if run.platform in WINE_PLATFORMS:
        request.getfixturevalue("wine_prefix")
    if run.platform == "web":
        request.getfixturevalue("web_site")
    alone = getattr(request.node, "execution_count", 1) > 1
    bench = lab.bench_for(build, run, log, alone)
    follower = None if alone else request.node.follower

    def run_program():
        try:
            ran, controller, status, devices_log = bench.run(run, log, follower)
        finally:
            if not bench.expected:
                lab.bench = None
        request.node.lab_ran = (run, controller)
        return ran, status, devices_log

    return run_program


@pytest.fixture(autouse=True)
def trace_ends_clean(request):
    """After each case: its trace ends clean, and no decoy was written, nor opened where the
    platform lists the devices with no open. (hidapi and WebHID list each device with its
    identifiers and collections; Wine's bus opens every node itself, and list opens every
    interface, as the Ansible role does to look for the controller.)"""
    yield
    ran = getattr(request.node, "lab_ran", None)
    if ran is None:
        return
    run, controller = ran
    path = os.path.join(request.config.getoption("results"), f"{run.platform}.{run.name}.trace")
    fault = judge.trace_fault(run, path, controller)
    assert fault is None, f"{fault.cause}: {fault.detail}"


# Why each case run again failed its first try, by node: for its log and its JUnit entry.
FIRST_TRIES = {}


def pytest_runtest_logreport(report):
    if report.outcome == "rerun":
        crash = getattr(report.longrepr, "reprcrash", None)
        FIRST_TRIES[report.nodeid] = crash.message if crash else str(report.longrepr)[-400:]


# The Wine runs with the simulated DLLs (test_wine_e2e.py, test_wine_deploy.py).
def needs(*options):
    """Runs a test only when each of OPTIONS is given."""
    return pytest.mark.skipif(" and ".join(f"config.getoption('{option}')"
                                           for option in options).join(("not (", ")")),
                              reason=" and ".join(f"--{option}" for option in options) +
                              " not given")


@pytest.fixture(scope="module")
def prefix(request, tmp_path_factory):
    """A prefix of the template for the loader of the programs under test, with the simulated
    DLLs in its system folder when --dlls names them; its Wine server ended at the end."""
    exe = next(request.config.getoption(option) for option in ("exe", "cli", "control")
               if request.config.getoption(option))
    loader = wine.loader_for(exe)
    assert loader, f"{exe} is no i386 or x86-64 PE executable"
    folder = tmp_path_factory.mktemp("prefix")
    template = os.environ.get("TOUCHPATCH_WINE_TEMPLATE", "")
    if not template:
        template = str(tmp_path_factory.mktemp("template"))
        problem = wine.make_template(template, exe)
        assert not problem, problem
    template = os.path.join(template, os.path.basename(loader))
    shared = wine.shared_files(template)
    problem = wine.copy_template(template, str(folder))
    if not problem and request.config.getoption("dlls"):
        problem = wine.install_simulated_dlls(str(folder), loader, request.config.getoption("dlls"))
    assert not problem, problem
    yield loader, str(folder)
    wine.stop_server(str(folder))
    written = [path for path, written in wine.shared_files(template).items()
               if shared.get(path) != written]
    assert not written, f"written into the template through its links: {written}"


@pytest.fixture(scope="module")
def session(prefix):
    """The prefix with its Wine server and services up for the module's runs, one after another:
    no run pays for the session's start."""
    problem = wine.start_session(prefix[1], prefix[0])
    assert not problem, problem
    return prefix


def run_in_wine(prefix, program, arguments, devices, trace_path, **values):
    """The environment and command line of PROGRAM in PREFIX on the simulated bus laid out as
    DEVICES, tracing into TRACE_PATH."""
    loader, folder = prefix
    return wine.environment(folder, TOUCHPATCH_SIMBUS=devices,
                            TOUCHPATCH_SIMTRACE=wine.windows_path(trace_path), **values), \
        [loader, program, *arguments]


def sent(trace_path):
    """The frames written in a trace; none when the simulated bus never started."""
    return trace.frames(trace_path) if os.path.exists(trace_path) else []
