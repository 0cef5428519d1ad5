"""Wine as the lab uses it: the loader for an executable, a prefix, a display of its own."""
import os
import subprocess

from lab import judge, poll

WINESERVER = "/usr/lib/wine/wineserver"


def loader_for(exe):
    """wine for an i386 executable, wine64 for an x86-64 one; "" for neither."""
    with open(exe, "rb") as image:
        header = image.read(4096)
    offset = int.from_bytes(header[60:64], "little")
    machine = int.from_bytes(header[offset + 4:offset + 6], "little")
    return {0x014C: "/usr/lib/wine/wine", 0x8664: "/usr/lib/wine/wine64"}.get(machine, "")


def quiet(command, timeout, **kwargs):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=timeout, **kwargs).returncode


def make_prefix(prefix, loader, values=()):
    """A prefix that relays what the judge reads (MessageBoxA, whose arguments show the box's
    text, and the machine's lock) and never stops to offer a .NET or HTML engine, with registry
    values (key, name, type, data) set. Returns "" or what failed."""
    # Wine makes its server's folder in TMPDIR (where there is no /run/user of ours) and never
    # removes it: the prefix's own, so that it goes with the prefix.
    os.makedirs(os.path.join(prefix, ".tmp"), exist_ok=True)
    environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", DISPLAY="",
                       TMPDIR=os.path.join(prefix, ".tmp"))
    if quiet([loader, "wineboot", "-i"], 300,
             env=dict(environment, WINEDLLOVERRIDES="mscoree,mshtml=")) != 0:
        return "wineboot failed"
    settings = [("HKCU\\Software\\Wine\\Debug", "RelayInclude", "REG_SZ", judge.RELAY_INCLUDE),
                *values]
    for key, name, kind, data in settings:
        if quiet([loader, "reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"], 120,
                 env=environment) != 0:
            return f"cannot set {key}\\{name}"
    quiet([WINESERVER, "-w"], 120, env=environment)
    return ""


class Display:
    """An Xvfb display of its own, on a number that Xvfb picks."""

    def __init__(self, work):
        self.process = None
        self.name = ""
        self.work = work

    def start(self):
        number_file = os.path.join(self.work, "display")
        with open(number_file, "w") as numbers:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(numbers.fileno()), "-screen", "0", "800x600x24",
                 "-nolisten", "tcp"], pass_fds=(numbers.fileno(),), stderr=subprocess.DEVNULL)
        def number():
            with open(number_file) as numbers:
                return numbers.read().strip()
        written = poll.wait_for(number, 10)
        if not written:
            return "Xvfb did not start"
        self.name = ":" + written
        return ""

    def stop(self):
        if self.process:
            self.process.kill()
            self.process.wait()
            self.process = None
