"""One runner per front end, each running a run's program in the guest against the devices that
are up: the Windows programs under Wine's own HID stack, the Linux programs through hidraw, the
page in Chromium. A runner tells what happened (Ran); the judge says whether it was right."""
import glob
import os
import shutil
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

from lab import page, poll, windows

PAGE_URL = "http://localhost:8000/"


@dataclass
class Ran:
    status: int = 0
    output: str = ""
    wine_log: str = ""          # Wine's log, with the relay of MessageBoxA
    shown: list = field(default_factory=list)  # the names of the windows shown, in order
    closed: int = 0             # how many boxes were seen and closed with Enter
    still_running: bool = False  # the program outlived its limit
    page: dict = field(default_factory=dict)   # what the page showed
    problem: str = ""           # what kept the program from running as the run says
    parts: list = field(default_factory=list)  # a pair: what each of its programs did


def milliseconds_since(started):
    return round((time.monotonic() - started) * 1000)


def run_linux(run, build, tell):
    """touchpatch, touchpatch-cli or linux-descriptor-check, natively through hidraw."""
    command = [os.path.join(build, run.program), *run.arguments]
    if run.as_user:
        command = ["setpriv", f"--reuid={run.as_user}", f"--regid={run.as_user}",
                   "--clear-groups", *command]
    started = time.monotonic()
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=run.limit)
        ran = Ran(done.returncode, done.stdout.decode(errors="replace"))
        errors = done.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        ran, errors = Ran(124, still_running=True), ""
    tell(f"{'as user %d: ' % run.as_user if run.as_user else ''}{run.program} "
         f"{' '.join(run.arguments)}: exit status {ran.status}, after "
         f"{milliseconds_since(started)} ms")
    tell("".join(f"  | {line}\n" for line in ran.output.splitlines()).rstrip("\n"))
    tell("".join(f"  ! {line}\n" for line in errors.splitlines()).rstrip("\n"))
    return ran


def start_wine(run, build, loader, log_path):
    """Starts touchpatch.exe with Wine's relay of the calls that the judge reads, or
    touchpatch-cli.exe with its output piped."""
    exe = os.path.join(build, run.program + ".exe")
    with open(log_path, "wb") as log:
        if run.program == "touchpatch":
            return subprocess.Popen(["timeout", str(run.limit + 60), loader, exe],
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    env=dict(os.environ, WINEDEBUG="-all,+relay"))
        return subprocess.Popen(["timeout", str(run.limit), loader, exe, *run.arguments],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                                env=dict(os.environ, WINEDEBUG="-all"))


def run_pair(run, build, loader, work, tell):
    """The pair's two programs against the same devices, the second started OFFSET seconds after
    the first: natively, or under Wine (LOADER) with every box that either shows closed with
    Enter. Each part's Ran tells what its program did."""
    programs, parts, logs = [], [], []
    started = time.monotonic()

    def start(index):
        part = run.pair[index]
        if loader:
            logs.append(os.path.join(work, f"wine.{index}.log"))
            programs.append(start_wine(part, build, loader, logs[-1]))
        else:
            programs.append(subprocess.Popen([os.path.join(build, part.program), *part.arguments],
                                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=subprocess.STDOUT))
        tell(f"{part.program} {' '.join(part.arguments)}: started after "
             f"{milliseconds_since(started)} ms")

    start(0)
    second = threading.Timer(run.offset, start, [1])
    second.start()
    running = lambda: second.is_alive() or len(programs) < 2 or \
        any(program.poll() is None for program in programs)
    shown, closed, still_running = [], 0, False
    if loader:
        shown, closed, still_running = windows.close_boxes_while(running, run.limit, tell)
    else:
        poll.wait_for(lambda: not running(), run.limit, 0.05)
        still_running = running()
    second.join()
    for index, program in enumerate(programs):
        if still_running:
            program.kill()
        output = program.stdout.read().decode(errors="replace").replace("\r", "") \
            if program.stdout else ""
        part = Ran(program.wait(), output, wine_log=logs[index] if loader else "")
        tell(f"{run.pair[index].program} {' '.join(run.pair[index].arguments)}: exit status "
             f"{part.status}")
        tell("".join(f"  | {line}\n" for line in output.splitlines()).rstrip("\n"))
        parts.append(part)
    tell(f"both ended after {milliseconds_since(started)} ms (box time included); "
         f"boxes closed: {closed}")
    return Ran(shown=shown, closed=closed, still_running=still_running, parts=parts)


def run_wine(run, build, loader, work, tell):
    """touchpatch.exe, watched on the session's display until it ends or its limit passes, with
    Wine's relay of MessageBoxA; or touchpatch-cli.exe with its output."""
    exe = os.path.join(build, run.program + ".exe")
    wine_log = os.path.join(work, "wine.log")
    started = time.monotonic()
    if run.program != "touchpatch":
        with open(wine_log, "wb") as log:
            try:
                done = subprocess.run(["timeout", str(run.limit), loader, exe, *run.arguments],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=log, env=dict(os.environ, WINEDEBUG="-all"))
                ran = Ran(done.returncode, done.stdout.decode(errors="replace").replace("\r", ""))
            except OSError as error:
                ran = Ran(127, problem=str(error))
    else:
        with open(wine_log, "wb") as log:
            program = subprocess.Popen(["timeout", str(run.limit + 60), loader, exe],
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                       env=dict(os.environ, WINEDEBUG="-all,+relay"))
        shown, closed, still_running = windows.watch_process(
            program.pid, run.limit, running=lambda: program.poll() is None)
        # Judged later, once the device trace is complete.
        if still_running:
            program.kill()
        ran = Ran(program.wait(), shown=shown, closed=closed, still_running=still_running)
    ran.wine_log = wine_log
    tell(f"{run.program} {' '.join(run.arguments)}: exit status {ran.status}, after "
         f"{milliseconds_since(started)} ms (box time included)")
    tell("".join(f"  | {line}\n" for line in ran.output.splitlines()).rstrip("\n"))
    return ran


def run_page(run, results, tell, browser):
    """The page in tabs of its own in BROWSER (a page.Chromium), served from the guest on
    localhost, where the policy grants it the supported controllers."""
    started = time.monotonic()
    shown = page.drive(PAGE_URL, patch=run.page["click"], probe=run.page["probe"],
                       screenshot=os.path.join(results, f"web.{run.name}.png"), timeout=run.limit,
                       tabs=run.page.get("tabs", 1), offset=run.offset, shared=browser)
    tell(f"Chromium and the page: after {milliseconds_since(started)} ms (its tabs open after "
         f"{shown.get('browserUpMs')} ms, the page ready after {shown.get('pageReadyMs')} ms)")
    return Ran(page=shown, problem=shown.get("error", ""))


def own_copy(build, programs):
    """The programs in a folder of the guest's own, which an ordinary user may surely enter."""
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o755)
    for program in programs:
        shutil.copy(os.path.join(build, program), folder)
    return folder


def kiosk_root(folder):
    """The guest's root as a kiosk's, in FOLDER/root: an overlay held in memory, with the guest's
    devices, sysfs and procfs, and a /run and a /tmp of its own, empty as a kiosk's boot makes
    them: nothing of the state of the machine that the lab runs on (its /run/lock, say) reaches
    it. Returns the root, and "" or what failed."""
    for part in ("upper", "work", "root"):
        os.makedirs(os.path.join(folder, part), exist_ok=True)
    merged = os.path.join(folder, "root")
    subprocess.run(["insmod", f"/lib/modules/{os.uname().release}/kernel/fs/overlayfs/overlay.ko"],
                   stderr=subprocess.DEVNULL)
    steps = [["mount", "-t", "overlay", "overlay", "-o",
              f"lowerdir=/,upperdir={folder}/upper,workdir={folder}/work", merged]]
    steps += [["mount", "--bind", f"/{part}", f"{merged}/{part}"] for part in ("dev", "sys", "proc")]
    steps += [["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", f"{merged}/run"],
              ["mkdir", "-m", "1777", f"{merged}/run/lock"],
              ["mount", "-t", "tmpfs", "tmpfs", f"{merged}/tmp"]]
    for step in steps:
        if subprocess.run(step).returncode != 0:
            return "", "cannot " + " ".join(step[:2]) + " the kiosk's root"
    return merged, ""


def install_package(build, work, tell):
    """Installs the build's .deb with dpkg into an overlay of the guest's root held in memory.
    Returns the folder whose touchpatch-cli runs the installed one, and "" or what failed."""
    merged, problem = kiosk_root(os.path.join(work, "overlay"))
    if problem:
        return "", problem
    shutil.copy(os.path.join(build, "touchpatch.deb"), f"{merged}/tmp/")
    done = subprocess.run(["chroot", merged, "dpkg", "--no-triggers", "-i", "/tmp/touchpatch.deb"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    tell("".join(f"  dpkg: {line}\n" for line in done.stdout.decode().splitlines()).rstrip())
    if done.returncode != 0:
        return "", "dpkg -i failed"
    listed = subprocess.run(["chroot", merged, "dpkg", "-L", "touchpatch"],
                            stdout=subprocess.PIPE).stdout.decode()
    tell("".join(f"  installed: {line}\n" for line in listed.splitlines()).rstrip())
    with open(f"{merged}/usr/lib/udev/rules.d/70-touchpatch.rules") as rule:
        if "KERNELS" not in rule.read():
            return "", "the udev rule is not installed"
    if subprocess.run(["chroot", merged, "man", "-w", "touchpatch-cli"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        tell("  (man finds no page)")
    installed = os.path.join(work, "installed")
    os.makedirs(installed, exist_ok=True)
    wrapper = os.path.join(installed, "touchpatch-cli")
    with open(wrapper, "w") as script:
        script.write(f'#!/bin/sh\nexec chroot {merged} /usr/bin/touchpatch-cli "$@"\n')
    os.chmod(wrapper, 0o755)
    return installed, ""


ANSIBLE_ROOTS = "/tmp/touchpatch-ansible"
# A kiosk's package lists: "stale", as a machine that nobody has updated for a day, or "fresh", as
# one whose administrator (or unattended-upgrades) has just run apt update: younger than the
# role's cache_valid_time. Neither kind has fetched the touchpatch repository yet, and neither
# holds the lists of the machine the lab runs on. "untouched" is a stale one that only dry runs
# use: touchpatch is never installed there.
APT_LISTS_AGE = {"stale": 24 * 3600, "fresh": 0, "untouched": 24 * 3600}
# Where the fleet report goes in the kiosk's root: the control node is the kiosk itself.
REPORT = "/srv/report"


def ansible_root(build, tell, lists):
    """The guest's root as a kiosk's for the Ansible runs: an overlay held in memory, made by the
    first run with LISTS (a key of APT_LISTS_AGE) and kept by the others, with the signed
    repository and the play in /srv. The guest has no network: Debian's own apt sources are left
    out of it. Returns the root, and "" or what failed."""
    folder = os.path.join(ANSIBLE_ROOTS, lists)
    merged = os.path.join(folder, "root")
    if os.path.ismount(merged):
        return merged, ""
    merged, problem = kiosk_root(folder)
    if problem:
        return "", problem
    for sources in [f"{merged}/etc/apt/sources.list",
                    *glob.glob(f"{merged}/etc/apt/sources.list.d/*")]:
        if os.path.exists(sources):
            os.unlink(sources)
    # The apt module judges the lists' age by this stamp, or else by the lists' folder.
    for listed in [f"{merged}/var/lib/apt/periodic/update-success-stamp",
                   *glob.glob(f"{merged}/var/lib/apt/lists/*_*")]:
        if os.path.exists(listed):
            os.unlink(listed)
    updated = time.time() - APT_LISTS_AGE[lists]
    os.utime(f"{merged}/var/lib/apt/lists", (updated, updated))
    # man-db's trigger rebuilds every page's index: minutes under the emulator.
    if os.path.exists(f"{merged}/var/lib/man-db/auto-update"):
        os.unlink(f"{merged}/var/lib/man-db/auto-update")
    shutil.copytree(os.path.join(build, "apt-release"), f"{merged}/srv/touchpatch-release")
    os.makedirs(f"{merged}/srv/ansible")
    shutil.copy(os.path.join(build, "touchpatch-fleet.tar.gz"), f"{merged}/srv/ansible")
    subprocess.run(["chmod", "-R", "a+rX", f"{merged}/srv"], check=True)
    with open(f"{merged}/srv/ansible/inventory", "w") as inventory:
        inventory.write("[kiosks]\nlocalhost ansible_connection=local "
                        "ansible_python_interpreter=/usr/bin/python3\n")
    # As an administrator installs the release's collection: from its file, with no network.
    done = subprocess.run(["chroot", merged, "env", "-i", "HOME=/root", "PATH=/usr/bin:/bin",
                           "LANG=C.UTF-8", "ansible-galaxy", "collection", "install", "--offline",
                           "-p", "/srv/ansible/collections", "/srv/ansible/touchpatch-fleet.tar.gz"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    tell("".join(f"  ansible-galaxy: {line}\n" for line in done.stdout.decode().splitlines()).rstrip())
    if done.returncode != 0:
        return "", "ansible-galaxy collection install failed"
    tell(f"a kiosk's root for Ansible: an overlay of the guest's, with {lists} package lists, "
         "the signed repository and the collection")
    return merged, ""


def written(folder):
    """What runs wrote into the kiosk's root (the overlay's upper folder, whiteouts of what they
    removed included), with each file's time and size: beside the lab's own /srv, the memory-held
    /tmp and Ansible's own folder in root's home."""
    upper = os.path.join(folder, "upper")
    found = set()
    for place, folders, names in os.walk(upper):
        relative = os.path.relpath(place, upper)
        if relative.split(os.sep)[0] in ("srv", "tmp") or relative.startswith("root/.ansible"):
            folders[:] = []
            continue
        for name in names:
            facts = os.lstat(os.path.join(place, name))
            found.add((os.path.normpath(os.path.join(relative, name)), facts.st_mtime_ns,
                       facts.st_size))
    return found


def run_ansible(run, build, tell):
    """ansible-playbook with the role's playbook against the guest itself, in the kiosk's root."""
    root, problem = ansible_root(build, tell, run.apt_lists)
    if problem:
        return Ran(1, problem=problem)
    dry = "--check" in run.arguments
    before = written(os.path.dirname(root)) if dry else set()
    shutil.rmtree(root + REPORT, ignore_errors=True)
    command = ["chroot", root, "env", "-i", "HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
               "LANG=C.UTF-8", "ANSIBLE_NOCOLOR=1", "ANSIBLE_GATHERING=explicit",
               "ANSIBLE_LOCAL_TEMP=/tmp/ansible-local", "ANSIBLE_REMOTE_TEMP=/tmp/ansible-remote",
               "ANSIBLE_RETRY_FILES_ENABLED=0", "ANSIBLE_PIPELINING=1",
               "ANSIBLE_COLLECTIONS_PATH=/srv/ansible/collections", "ansible-playbook",
               "-i", "/srv/ansible/inventory", "touchpatch.fleet.patch_touch_controllers",
               "-e", "touchpatch_apt_url=file:/srv/touchpatch-release/apt",
               "-e", "touchpatch_apt_keyring=/srv/touchpatch-release/touchpatch-archive-keyring.gpg",
               "-e", f"touchpatch_report_dir={REPORT}", "-e", "touchpatch_busy_delay=1",
               *run.arguments]
    started = time.monotonic()
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=run.limit)
        ran = Ran(done.returncode, done.stdout.decode(errors="replace"))
    except subprocess.TimeoutExpired:
        ran = Ran(124, still_running=True)
    tell(f"ansible-playbook {' '.join(run.arguments)}: exit status {ran.status}, after "
         f"{milliseconds_since(started)} ms")
    # The fleet report's rows, as lines of the run's output that the run's patterns may match.
    for report in ("fleet.csv", "fleet.json"):
        path = root + REPORT + "/" + report
        if os.path.exists(path):
            with open(path) as rows:
                text = rows.read()
            ran.output += "".join(f"{report}: {line}\n" for line in text.splitlines())
    tell("".join(f"  | {line}\n" for line in ran.output.splitlines()).rstrip("\n"))
    if dry:
        changed = sorted(path for path, _, _ in written(os.path.dirname(root)) - before)
        if changed:
            ran.problem = f"the dry run wrote into the kiosk's root: {', '.join(changed)}"
    return ran
