"""Inside the guest: every run of every build, a log, a trace and a result file each. Under Wine,
runs on the same devices follow one another in one Wine session, and in Chromium in one browser,
started after the devices exist (neither sees hotplug without udevd) and kept up until the last of
them; the devices' tool takes the next run's behaviour on the same devices. A run that failed for
a cause worth a second try runs once more on its own; both logs are kept."""
import glob
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.request

from lab import judge, page, poll, runners, runs, wine
from lab.devices import Devices

PREFIX_IN_MEMORY = "/dev/shm/touchpatch-prefix"


def platform_of(build):
    if os.path.exists(os.path.join(build, "touchpatch.wasm")):
        return "web"
    exe = os.path.join(build, "touchpatch.exe")
    if os.path.exists(exe):
        return {"/usr/lib/wine/wine": "i686", "/usr/lib/wine/wine64": "x86_64"}.get(
            wine.loader_for(exe), "")
    if os.access(os.path.join(build, "touchpatch-cli"), os.X_OK):
        return "linux"
    return ""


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


def write_result(results, run, verdict, retried_from=None):
    result = {"platform": run.platform, "run": run.name, "ok": verdict.ok, "cause": verdict.cause,
              "detail": verdict.detail}
    if retried_from:
        result["firstTry"] = {"cause": retried_from.cause, "detail": retried_from.detail}
    with open(os.path.join(results, f"{run.platform}.{run.name}.json"), "w") as file:
        json.dump(result, file, indent=1)
        file.write("\n")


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


def run_program(run, build, session, work, results, tell):
    if run.platform == "web":
        return runners.run_page(run, results, tell, session)
    if run.program == "ansible":
        return runners.run_ansible(run, build, tell)
    if run.program == "pair":
        return runners.run_pair(run, build, session.loader if session else "", work, tell)
    if session:
        return runners.run_wine(run, build, session.loader, work, tell)
    if run.from_package:
        installed, problem = runners.install_package(build, work, tell)
        if problem:
            return runners.Ran(1, problem=problem)
        return runners.run_linux(run, installed, tell)
    if run.as_user:
        folder = runners.own_copy(build, ["touchpatch", "touchpatch-cli"])
        ran = runners.run_linux(run, folder, tell)
        # touchpatch, as the same user, must stay silent.
        silent = runners.run_linux(
            runs.Run(run.platform, run.name, run.devices, "touchpatch", [], as_user=run.as_user),
            folder, tell)
        if silent.status != 0 or silent.output:
            ran.problem = (f"touchpatch as an ordinary user: exit status {silent.status}, "
                           f"printed {silent.output!r}")
        return ran
    return runners.run_linux(run, build, tell)


def run_group(build, platform, group, tools, results):
    """Runs GROUP's runs one after another on the same devices and, under Wine, in one session.
    Returns the verdict of each."""
    work = tempfile.mkdtemp()
    devices = Devices(os.path.join(tools, runs.TOOLS[group[0].transport]), work)
    # Under Wine a session, for the page a Chromium: each started once the devices exist.
    session = Session(wine.loader_for(os.path.join(build, "touchpatch.exe")), work) \
        if platform in ("i686", "x86_64") else None
    browser = None
    verdicts = {}
    moved_on = ""
    try:
        for index, run in enumerate(group):
            log = Log(os.path.join(results, f"{platform}.{run.name}.log"))
            trace_path = os.path.join(results, f"{platform}.{run.name}.trace")
            if index == 0:
                problem = devices.start(run.devices, trace_path)
                cause = "devices"
                if not problem and session:
                    problem, cause = session.start(log), "session"
                if not problem and platform == "web":
                    browser = page.Chromium(user=run.as_user)
            else:
                above = " and in the Wine session" if session else " and in the Chromium" \
                    if browser else ""
                log(f"on the devices{above} of {platform}.{group[0].name}, behaving anew")
                problem, cause = moved_on, "devices"
            if problem:
                verdict = judge.fail(cause, problem)
                log(verdict.line(run.name))
                log.close()
                verdicts[run.name] = verdict
                for later in group[index + 1:]:
                    verdicts[later.name] = judge.fail(
                        "not-run", f"not run, {platform}.{run.name} could not start")
                break
            log(devices.describe())
            controller = devices.controller_path()
            ran = run_program(run, build, session or browser, work, results, log)
            # The trace is complete once the devices behave as the next run's, or are gone.
            status = 0
            if index == len(group) - 1:
                if session:
                    session.stop()
                if browser:
                    browser.close()
                    browser = None
                status = devices.stop()
            else:
                later = group[index + 1]
                moved_on = devices.next(
                    later.devices, os.path.join(results, f"{platform}.{later.name}.trace"))
            # Wine's logs: wine.log, or a pair's wine.0.log and wine.1.log.
            for log_name in sorted(glob.glob(os.path.join(work, "wine*.log"))) if session else []:
                shutil.copy(log_name, os.path.join(
                    results, f"{platform}.{run.name}.{os.path.basename(log_name)}"))
            if ran.problem and run.platform != "web":
                verdict = judge.fail("program", ran.problem)
            else:
                verdict = judge.judge(run, ran, trace_path, controller, status,
                                      devices.tool_log() if status else "", log)
            log(verdict.line(run.name))
            log.close()
            verdicts[run.name] = verdict
            # The next run in the session writes its own.
            for log_name in glob.glob(os.path.join(work, "wine*.log")):
                os.unlink(log_name)
    finally:
        if session:
            session.stop()
        if browser:
            browser.close()
        devices.stop()
    return verdicts


def run_and_retry(build, platform, group, tools, results):
    names = " ".join(run.name for run in group)
    above = "Chromium" if platform == "web" else "Wine session"
    print(f"=== {platform} {names}" + (f" (one after another on the same devices and {above})"
                                       if len(group) > 1 else ""), flush=True)
    started = time.monotonic()
    verdicts = run_group(build, platform, group, tools, results)
    for run in group:
        verdict = verdicts.get(run.name) or judge.fail("not-run", "not run, the group ended before it")
        first = None
        if not verdict.ok and verdict.worth_retrying:
            log = os.path.join(results, f"{platform}.{run.name}.log")
            if os.path.exists(log):
                os.replace(log, log.replace(".log", ".first-try.log"))
            first, verdict = verdict, run_group(build, platform, [run], tools,
                                                results)[run.name]
            with open(log) as retried:
                text = retried.read()
            with open(log, "w") as combined:
                combined.write(f"(retried: the first try ended with: {first.line(run.name)})\n{text}")
        write_result(results, run, verdict, first)
        print(f"{platform} {run.name}: {verdict.line(run.name)}", flush=True)
    print(f"({round(time.monotonic() - started)} s)", flush=True)


def prepare_web(site, scripts):
    """The loopback up, the policy that grants http://localhost:8000 the controllers in an
    overlay over Chromium's /etc (the host's root is read-only here), and the page served."""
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
    server_log = open("/tmp/http-server.log", "wb")
    subprocess.Popen([os.path.join(scripts, "serve-web.sh"), site, "8000"], stdout=server_log,
                     stderr=subprocess.STDOUT)
    def served():
        try:
            urllib.request.urlopen(runners.PAGE_URL, timeout=5)
            return True
        except OSError:
            return False
    if poll.wait_for(served, 10):
        return ""
    with open("/tmp/http-server.log", errors="replace") as log:
        return "the page's server did not start: " + log.read()


def groups_of(platform, chosen):
    """Under Wine and in Chromium, runs on the same devices one after another form a group;
    elsewhere each run gets devices of its own."""
    groups = []
    for run in runs.runs_for(platform, chosen):
        if platform != "linux" and groups and groups[-1][-1].key == run.key:
            groups[-1].append(run)
        else:
            groups.append([run])
    return groups


def guest(results, tools, builds, chosen, scripts):
    """Every run with every build: Linux first, then the page, then Wine, whose prefix the guest
    copies into its memory meanwhile (read over 9p, its 1.3 GB made every Wine program start
    take seconds more)."""
    order = {"linux": 0, "web": 1, "i686": 2, "x86_64": 3}
    builds = sorted(builds, key=lambda build: order.get(platform_of(build), 9))
    copier = None
    copied = []  # the copy's exit status, once it has ended
    if os.path.isdir(os.path.join(results, "prefix")) and \
            any(platform_of(build) in ("i686", "x86_64") for build in builds):
        def copy_prefix():
            started = time.monotonic()
            copied.append(subprocess.run(["cp", "-a", os.path.join(results, "prefix"),
                                          PREFIX_IN_MEMORY]).returncode)
            print(f"prefix copied into memory in {round(time.monotonic() - started)} s", flush=True)
        copier = threading.Thread(target=copy_prefix)
        copier.start()
    os.environ["WINEPREFIX"] = PREFIX_IN_MEMORY
    for build in builds:
        platform = platform_of(build)
        if platform in ("i686", "x86_64") and copier:
            copier.join()
            copier = None
            # Every Wine run would fail, each with a cause of its own: the one cause is said once.
            if copied != [0]:
                print(f"the Wine prefix could not be copied into memory (cp: {copied})", flush=True)
                return 1
        if platform == "web":
            problem = prepare_web(build, scripts)
            if problem:
                print(problem, flush=True)
                return 1
        for group in groups_of(platform, chosen):
            run_and_retry(build, platform, group, tools, results)
    return 0
