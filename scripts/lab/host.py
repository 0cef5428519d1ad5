"""On this machine: the lab's folder (the scripts, the table and the programs, since the guest
mounts its own /tmp, /run and /root, which may hide the source and build trees), one fresh Wine
prefix made here where Wine starts fast, and the guest's boot."""
import glob
import os
import shutil
import subprocess
import time

from lab import runs, wine

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.dirname(SCRIPTS)
PROGRAMS = ("touchpatch.exe", "touchpatch-cli.exe", "touchpatch", "touchpatch-cli",
            "linux-descriptor-check")


def fail(text):
    raise SystemExit(f"FAIL (run): {text}")


def require(*tools):
    for tool in tools:
        if not shutil.which(tool):
            fail(f"{tool} is missing (Debian packages wine64, wine32:i386, xvfb, xdotool, "
                 "chromium, util-linux)")


def make_signed_repository(package, release, key):
    """What a release gives a fleet, for the Ansible runs: the apt repository of PACKAGE, signed
    with a throwaway key, and the key's public half, in RELEASE."""
    os.makedirs(release)
    shutil.copy(package, release)
    with open(os.path.join(release, "SHA256SUMS"), "w") as sums:
        subprocess.run(["sha256sum", os.path.basename(package)], cwd=release, stdout=sums,
                       check=True)
    for step in (["make-apt-repo.sh", os.path.join(release, "apt"), "0", package],
                 ["make-test-key.sh", key], ["sign-release.sh", release, key]):
        if subprocess.run([os.path.join(SCRIPTS, step[0]), *step[1:]],
                          stdout=subprocess.DEVNULL).returncode != 0:
            fail(f"{step[0]} failed")
    os.unlink(key)


def make_lab(results, tools, builds):
    """The lab's folder in RESULTS: the package, its table, the programs. Returns the guest's
    paths of the devices' tools' folder and of each build."""
    lab = os.path.join(results, "lab")
    shutil.copytree(os.path.join(SCRIPTS, "lab"), os.path.join(lab, "scripts", "lab"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.path.join(SCRIPTS, "kernel-e2e.py"), os.path.join(lab, "scripts"))
    shutil.copy(os.path.join(SCRIPTS, "serve-web.sh"), os.path.join(lab, "scripts"))
    shutil.copy(os.path.join(SOURCE, "packaging", "web", "webhid-policy.json"),
                os.path.join(lab, "scripts"))
    os.makedirs(os.path.join(lab, "tests"))
    shutil.copy(os.path.join(SOURCE, "tests", "scenarios.json"), os.path.join(lab, "tests"))
    os.makedirs(os.path.join(lab, "bin"))
    for tool in runs.TOOLS.values():
        shutil.copy(os.path.join(tools, tool), os.path.join(lab, "bin"))
    guest_builds = []
    for build in builds:
        platform = runs.platform_of(build)
        folder = os.path.join(lab, "bin", platform)
        os.makedirs(folder)
        if platform == "web":
            for name in os.listdir(build):
                shutil.copy(os.path.join(build, name), folder)
        for program in PROGRAMS:
            if os.path.exists(os.path.join(build, program)):
                shutil.copy(os.path.join(build, program), folder)
        if platform == "linux":
            packages = sorted(glob.glob(os.path.join(build, "touchpatch_*.deb")))
            if not packages:
                fail(f"no .deb in {build}: cmake --build --preset host --target package")
            shutil.copy(packages[-1], os.path.join(folder, "touchpatch.deb"))
            make_signed_repository(packages[-1], os.path.join(folder, "apt-release"),
                                   os.path.join(results, "signing-key.asc"))
            collections = sorted(glob.glob(os.path.join(build, "touchpatch-fleet-*.tar.gz")))
            if not collections:
                fail(f"no Ansible collection in {build}: cmake --build --preset host")
            shutil.copy(collections[-1], os.path.join(folder, "touchpatch-fleet.tar.gz"))
        guest_builds.append(folder)
    # Open to the ordinary user whom the permission run runs as.
    subprocess.run(["chmod", "-R", "a+rX", lab], check=True)
    return os.path.join(lab, "bin"), guest_builds


def guest_phases(platforms):
    """The guests, booted phase after phase, with the builds and the cases (a marker expression)
    of each, for the builds in PLATFORMS (each build's platform).

    The page's Chromium needs both processors (with one, each run took three to four times as
    long): its guest boots alone, after the others. Those boot together with a processor each.
    Two guests of two virtual processors each took twice as long each: a guest's processor spins
    waiting for one of its others that is not running. But a guest of one processor leaves it idle
    a third of the time (a stalled device's timeouts, the programs' waits, the 9p share), so three
    of them share two: the Ansible plays that share a kiosk's root, Python under the emulator and
    half the Linux build's time, in one; the 32-bit Windows build in another; the rest of the Linux build with the 64-bit
    Windows build in the third."""
    def of(*names):
        return [build for build, platform in platforms.items() if platform in names]
    return [{"ansible": (of("linux"), "ansible"), "i686": (of("i686"), ""),
             "linux-x86_64": (of("linux", "x86_64"), "not ansible")},
            {"web": (of("web"), "")}]


# The guest that a later phase does not wait for: the Ansible plays outlast the other two by
# minutes (Python under the emulator), and idle a third of their processor's time.
OUTLASTING = "ansible"


def run(results, tools, builds, chosen):
    """TOOLS: the folder of touchpatch-uhid and touchpatch-usb."""
    builds = [os.path.realpath(build) for build in builds]
    if not builds:
        fail("no build folder given")
    windows = False
    for build in builds:
        platform = runs.platform_of(build)
        if not platform:
            fail(f"{build} holds no programs: build the host, windows and web presets first")
        if platform == "web":
            require("/usr/bin/chromium", "/usr/bin/python3")
        elif platform != "linux":
            windows = True
            if not os.path.exists(os.path.join(build, "touchpatch-cli.exe")):
                fail(f"{build}/touchpatch-cli.exe is missing")
            require(wine.loader_for(os.path.join(build, "touchpatch.exe")), wine.WINESERVER)
    for tool in runs.TOOLS.values():
        if not os.access(os.path.join(tools, tool), os.X_OK):
            fail(f"{tool} is missing in {tools}: build the host preset first")
    require("Xvfb", "xdotool", "setpriv")
    os.makedirs(results, exist_ok=True)
    results = os.path.realpath(results)
    for old in ["prefix", "lab"]:
        shutil.rmtree(os.path.join(results, old), ignore_errors=True)
    for pattern in ("*.log", "*.junit.xml", "*.trace", "*.png"):
        for path in glob.glob(os.path.join(results, pattern)):
            os.unlink(path)

    if windows:
        # Wine 8.0 starts its hidraw bus only with SDL off (no 64-bit libSDL2 here);
        # DisableInput keeps /dev/input devices, which have no identifiers, off the HID bus.
        started = time.monotonic()
        bus = "HKLM\\System\\CurrentControlSet\\Services\\winebus"
        problem = wine.make_prefix(os.path.join(results, "prefix"), "/usr/lib/wine/wine64",
                                   [(bus, "Enable SDL", "REG_DWORD", "0"),
                                    (bus, "DisableInput", "REG_DWORD", "1")])
        if problem:
            fail(problem)
        print(f"prefix made in {round(time.monotonic() - started)} s", flush=True)

    guest_tools, guest_builds = make_lab(results, tools, builds)
    phases = guest_phases({build: runs.platform_of(build) for build in guest_builds})
    started = time.monotonic()
    statuses = {}
    running = {}
    for number, phase in enumerate(phases):
        phase = {name: (part, marks) for name, (part, marks) in phase.items() if part}
        booted = {}
        for name, (part, marks) in phase.items():
            wine_too = any(runs.platform_of(build) in ("i686", "x86_64") for build in part)
            # Memory enough for Wine's prefix held in the guest's memory.
            command = [os.path.join(SCRIPTS, "kernel-lab.sh"), "--name", name,
                       "--cpus", str(max(1, os.cpu_count() // len(phase))),
                       "--timeout", os.environ.get("TOUCHPATCH_LAB_TIMEOUT", "2400"),
                       "--memory", "6144" if wine_too else "3072", results,
                       os.path.join(results, "lab", "scripts", "kernel-e2e.py"), "guest",
                       "--name", name, *(["--marks", marks] if marks else []), results,
                       guest_tools, *part]
            if chosen:
                command += ["--", *chosen]
            booted[name] = subprocess.Popen(command)
        running.update(booted)
        for name, process in booted.items():
            if name == OUTLASTING and number < len(phases) - 1:
                continue
            statuses[name] = process.wait()
            print(f"guest {name}: status {statuses[name]} after "
                  f"{round(time.monotonic() - started)} s", flush=True)
    for name, process in running.items():
        if name not in statuses:
            statuses[name] = process.wait()
            print(f"guest {name}: status {statuses[name]} after "
                  f"{round(time.monotonic() - started)} s", flush=True)
    print(f"guests ran {round(time.monotonic() - started)} s", flush=True)
    return max(statuses.values(), default=0)
