"""On this machine: the lab's folder (the scripts, the table and the programs, since the guest
mounts its own /tmp, /run and /root, which may hide the source and build trees), one fresh Wine
prefix made here where Wine starts fast, and the guest's boot."""
import glob
import os
import shutil
import subprocess
import time

from lab import guest, wine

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
                 ["make-test-key.sh", key], ["sign-release.sh", key, release]):
        if subprocess.run([os.path.join(SCRIPTS, step[0]), *step[1:]],
                          stdout=subprocess.DEVNULL).returncode != 0:
            fail(f"{step[0]} failed")
    os.unlink(key)


def make_lab(results, uhid_tool, builds):
    """The lab's folder in RESULTS: the package, its table, the programs. Returns the guest's
    paths of the uhid tool and of each build."""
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
    shutil.copy(uhid_tool, os.path.join(lab, "bin"))
    guest_builds = []
    for build in builds:
        platform = guest.platform_of(build)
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
            shutil.copytree(os.path.join(SOURCE, "deploy", "ansible"),
                            os.path.join(folder, "ansible"))
        guest_builds.append(folder)
    # Open to the ordinary user whom the permission run runs as.
    subprocess.run(["chmod", "-R", "a+rX", lab], check=True)
    return os.path.join(lab, "bin", os.path.basename(uhid_tool)), guest_builds


def run(results, uhid_tool, builds, chosen):
    builds = [os.path.realpath(build) for build in builds]
    if not builds:
        fail("no build folder given")
    windows = False
    for build in builds:
        platform = guest.platform_of(build)
        if not platform:
            fail(f"{build} holds no programs: build the host, windows and web presets first")
        if platform == "web":
            require("/usr/bin/chromium", "/usr/bin/python3")
        elif platform != "linux":
            windows = True
            if not os.path.exists(os.path.join(build, "touchpatch-cli.exe")):
                fail(f"{build}/touchpatch-cli.exe is missing")
            require(wine.loader_for(os.path.join(build, "touchpatch.exe")), wine.WINESERVER)
    if not os.access(uhid_tool, os.X_OK):
        fail(f"{uhid_tool} is missing: build the host preset first")
    require("Xvfb", "xdotool", "setpriv")
    os.makedirs(results, exist_ok=True)
    results = os.path.realpath(results)
    for old in ["prefix", "lab"]:
        shutil.rmtree(os.path.join(results, old), ignore_errors=True)
    for pattern in ("*.log", "*.json", "*.trace", "*.png"):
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

    guest_uhid, guest_builds = make_lab(results, uhid_tool, builds)
    started = time.monotonic()
    # Memory enough for Wine's prefix held in the guest's memory.
    command = [os.path.join(SCRIPTS, "kernel-lab.sh"), "--timeout",
               os.environ.get("TOUCHPATCH_LAB_TIMEOUT", "2400"), "--memory", "6144", results,
               os.path.join(results, "lab", "scripts", "kernel-e2e.py"), "guest", results,
               guest_uhid, *guest_builds]
    if chosen:
        command += ["--", *chosen]
    status = subprocess.run(command).returncode
    print(f"guest ran {round(time.monotonic() - started)} s, status {status}", flush=True)
    return status
