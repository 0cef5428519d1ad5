#!/usr/bin/python3
"""Wine as the lab and the Wine runs use it: the loader for an executable, a prefix, the simulated
DLLs, a display of its own.

usage: wine.py template DIR EXE
    makes, once, the Wine prefix that the Wine runs of a Windows build copy instead of each
    booting one of their own: DIR/<loader>, for the loader of EXE's architecture, set to take the
    simulated DLLs wherever a run installs them
       wine.py loader EXE
    prints the Wine loader for EXE's architecture
       wine.py install-dlls PREFIX EXE DLLS
    puts the simulated DLLs of the folder DLLS in PREFIX's system folder for EXE's programs
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

# Also run as a program: the lab's package from the folder above, leaving no bytecode beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from lab import judge, poll  # noqa: E402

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
                # A crash of one of Wine's own processes (its USB driver's, once, at start) opens
                # winedbg's dialog, a window beside the box: without the dialog the crash goes to
                # the log alone, and a crash of our program still shows in its status and box.
                ("HKCU\\Software\\Wine\\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"),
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


def system_folder_for(prefix, loader):
    """The prefix's system folder for LOADER's programs: a 32-bit program's System32 is SysWOW64
    in a 64-bit prefix."""
    wow64 = os.path.join(prefix, "drive_c", "windows", "syswow64")
    if os.path.basename(loader) == "wine" and os.path.isdir(wow64):
        return wow64
    return os.path.join(prefix, "drive_c", "windows", "system32")


# What Wine only ever reads of a prefix: its DLLs, programs and tables, almost all of the 1.3 GB
# that each copy took. A copy shares them with the template through hard links; the registry and
# the .ini files, which Wine rewrites in place, are copied. Whoever puts a file of their own in
# place of one of these unlinks it first (replace_file).
SHARED_SUFFIXES = {".dll", ".exe", ".drv", ".nls", ".sys", ".ocx", ".acm", ".cpl", ".tlb", ".ax",
                   ".ds", ".vxd", ".com", ".msstyles"}


def is_shared(path):
    return os.path.splitext(path)[1].lower() in SHARED_SUFFIXES


def copy_template(template, prefix):
    """A prefix copied from TEMPLATE (make_template): seconds instead of a wineboot, and a few
    megabytes, where the files that Wine only reads are hard links of the template's. Returns ""
    or what failed."""
    def link_or_copy(source, destination):
        if is_shared(source):
            try:
                os.link(source, destination)
                return destination
            except OSError:
                pass  # another file system: a copy of its own
        return shutil.copy2(source, destination)

    try:
        shutil.copytree(template, prefix, symlinks=True, copy_function=link_or_copy,
                        dirs_exist_ok=True)
    except (OSError, shutil.Error) as error:
        return f"cannot copy the prefix {template}: {error}"
    os.makedirs(os.path.join(prefix, ".tmp"), exist_ok=True)
    return ""


def shared_files(template):
    """The time each file that copies of TEMPLATE share was last written: a write through a copy's
    link into the template shows as a change."""
    return {os.path.join(folder, name): os.stat(os.path.join(folder, name)).st_mtime_ns
            for folder, _, names in os.walk(template) for name in names
            if is_shared(name) and not os.path.islink(os.path.join(folder, name))}


def replace_file(source, destination):
    """DESTINATION, a file of a prefix that may share it with the template, replaced by a copy of
    SOURCE, leaving the template's as it was."""
    if os.path.lexists(destination):
        os.unlink(destination)
    shutil.copyfile(source, destination)


def install_simulated_dlls(prefix, loader, dlls):
    """Puts the simulated hid.dll and setupapi.dll of the folder DLLS in the prefix's system
    folder for LOADER, where the programs load them from, as Windows' own (the template's load
    order takes them for our programs alone). Returns "" or what failed."""
    system = system_folder_for(prefix, loader)
    for dll in ("hid.dll", "setupapi.dll"):
        replace_file(os.path.join(dlls, dll), os.path.join(system, dll))
        if not filecmp.cmp(os.path.join(dlls, dll), os.path.join(system, dll), shallow=False):
            return f"cannot install the simulated {dll}"
    return ""


def environment(prefix, **values):
    """The environment of a Wine program in PREFIX, whose server's folder is the prefix's own (Wine
    makes it in TMPDIR and never removes it)."""
    return dict(os.environ, WINEPREFIX=prefix, TMPDIR=os.path.join(prefix, ".tmp"), **values)


def start_session(prefix, loader):
    """Starts the prefix's Wine server to stay until killed (wineserver -k), and Wine's services
    (wineboot), with no stream of ours: they keep the streams that they inherit, and whoever reads
    a program's output through a pipe would wait for them to end. Returns "" or what failed."""
    quiet([WINESERVER, "-p"], 60, env=environment(prefix), stdin=subprocess.DEVNULL)
    if quiet([loader, "wineboot"], 300, env=environment(prefix, WINEDEBUG="-all", DISPLAY=""),
             stdin=subprocess.DEVNULL) != 0:
        return "the Wine session did not start"
    return ""


def run(command, environment, limit, cwd=None):
    """Runs a Wine program for at most LIMIT seconds with its output and errors in files, not
    pipes (see start_session). Returns (status, output, errors)."""
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
        status = subprocess.run(["timeout", str(limit), *command], cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=output, stderr=errors,
                                env=environment).returncode
        output.seek(0)
        errors.seek(0)
        return status, output.read().decode(errors="replace").replace("\r", ""), \
            errors.read().decode(errors="replace")


def stop_server(prefix):
    subprocess.run([WINESERVER, "-k"], env=environment(prefix), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def windows_path(path):
    """PATH as Wine's programs name it, on the drive Z: that is the root."""
    return "Z:" + path.replace("/", "\\")


def simulated_dll_order():
    """The load order for the simulated hid.dll and setupapi.dll, wherever a run installs them in
    the system folder: native first for touchpatch.exe and touchpatch-cli.exe alone (Wine's own,
    when the folder holds Wine's), and Wine's builtin ones for every other program. As registry
    values for make_prefix."""
    order = [("HKCU\\Software\\Wine\\DllOverrides", dll, "REG_SZ", "builtin")
             for dll in ("hid", "setupapi")]
    for program in ("touchpatch.exe", "touchpatch-cli.exe"):
        order += [(f"HKCU\\Software\\Wine\\AppDefaults\\{program}\\DllOverrides", dll, "REG_SZ",
                   "native,builtin") for dll in ("hid", "setupapi")]
    return order


def make_template(folder, exe):
    """FOLDER/<loader>: a prefix for EXE's loader that relays what the judge reads and takes the
    simulated DLLs for our programs. Returns "" or what failed."""
    loader = loader_for(exe)
    if not loader:
        return f"{exe} is no i386 or x86-64 PE executable"
    prefix = os.path.join(folder, os.path.basename(loader))
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    return make_prefix(prefix, loader, simulated_dll_order())


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    template = commands.add_parser("template")
    template.add_argument("folder")
    template.add_argument("exe")
    commands.add_parser("loader").add_argument("exe")
    installing = commands.add_parser("install-dlls")
    for name in ("prefix", "exe", "dlls"):
        installing.add_argument(name)
    given = parser.parse_args(arguments)
    started = time.monotonic()
    loader = loader_for(given.exe)
    if not loader:
        problem = f"{given.exe} is no i386 or x86-64 PE executable"
    elif given.command == "loader":
        print(loader)
        return 0
    elif given.command == "install-dlls":
        problem = install_simulated_dlls(given.prefix, loader, given.dlls)
    else:
        problem = make_template(given.folder, given.exe)
    if problem:
        print(f"FAIL ({given.command}): {problem}")
        return 1
    if given.command == "template":
        print(f"ok: the prefix template in {given.folder}, made in "
              f"{round(time.monotonic() - started)} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
