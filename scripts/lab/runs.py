"""What the lab runs: each platform's runs, in an order that keeps runs on the same devices
together, and what each must show. The scenarios that every tier runs come from the table; the
runs that only the lab makes (the companion's JSON and listing, an ordinary user, the package, the
descriptor count) are written here."""
from dataclasses import dataclass, field

from lab import table

PLATFORMS = ("i686", "x86_64", "linux", "web")

# In an order that keeps runs on the same devices together, each group's unplugging last.
COMMON = ["patched", "no-patch-needed", "parameter-refused", "read-errors", "cli-patch", "stalled",
          "unplugged", "behind-decoys", "cli-check", "cli-list", "combined-digitizer",
          "no-controller"]
LINUX_ONLY = ["cli-permission", "descriptors", "package"]
# The page in Chromium: each run in a browser of its own, started after its devices exist.
WEB = ["patched", "no-patch-needed", "parameter-refused", "unplugged", "behind-decoys",
       "combined-digitizer", "no-controller"]

# Options of touchpatch-uhid that change how the controller behaves, not which devices exist: runs
# that differ only in them can follow one another on the same devices.
BEHAVIOUR_WITH_VALUE = {"--version", "--refuse-parameter", "--vanish-after", "--silent", "--garble"}
BEHAVIOUR_FLAGS = {"--read-errors", "--stall", "--refuse-closing"}

CHECK_JSON = (r'^\{"command":"check","exitStatus":5,"failedStage":null,"outcome":"patch-applies",'
              r'"toolVersion":\{"commit":"[0-9a-f]{40}(-dirty)?","version":"[0-9]+\.[0-9]+\.[0-9]+"\},'
              r'"version":"1\.0\.7","versionBytes":"312E302E37"\}$')


@dataclass
class Run:
    platform: str
    name: str
    devices: str                # touchpatch-uhid's options
    program: str                # touchpatch, touchpatch-cli, linux-descriptor-check or web
    frames: list
    arguments: list = field(default_factory=list)
    box: str = ""               # touchpatch: its message, "" for none
    status: int = 0             # the others: the exit status
    output: str = ""            # and a pattern that a line of their output matches
    limit: int = 120            # seconds the program may take
    page: dict = field(default_factory=dict)  # web: click, outcome, message, text, probe
    as_user: int = 0            # run as this ordinary user (0: root)
    from_package: bool = False  # the .deb's touchpatch-cli, installed in an overlay

    @property
    def key(self):
        """The devices alone: runs with the same key can share them, and a Wine session."""
        words, kept, skip = self.devices.split(), [], False
        for word in words:
            if skip:
                skip = False
            elif word in BEHAVIOUR_WITH_VALUE:
                skip = True
            elif word not in BEHAVIOUR_FLAGS:
                kept.append(word)
        return " ".join(kept) or "(default)"


def names_for(platform):
    if platform == "linux":
        return COMMON + LINUX_ONLY
    if platform == "web":
        return WEB
    if platform == "x86_64":
        # The stalled controller costs the kernel's timeout on every request, about 45 s a run,
        # and the x86-64 build meets it through the same Wine stack as the i686 one.
        return [name for name in COMMON if name != "stalled"]
    return list(COMMON)


def run_of(platform, name, scenarios=None):
    """The run NAME on PLATFORM; KeyError for none."""
    scenarios = scenarios or table.load()
    if name not in names_for(platform):
        raise KeyError(f"no run {name} on {platform}")
    if platform == "web":
        devices, shown = table.expected(scenarios, table.find(scenarios, name), "page", platform)
        return Run(platform, name, devices, "web", shown["frames"], limit=300,
                   page={"click": shown["click"], "outcome": shown["outcome"],
                         "message": shown["message"], "text": shown["shows"],
                         # Once more, a read of the report straight through WebHID, to see how
                         # Chromium hands it.
                         "probe": name == "patched"})
    if name == "cli-patch":
        devices, shown = table.expected(scenarios, table.find(scenarios, "patched"), "patch")
        return Run(platform, name, devices, "touchpatch-cli", shown["frames"],
                   ["patch", "--verbose"], status=shown["status"],
                   output="^" + table.ere_escape(shown["output"].splitlines()[0]) + "$")
    if name == "cli-check":
        return Run(platform, name, "--ids 1BFD:1688 --version 1.0.7 --decoys 8", "touchpatch-cli",
                   ["OI"], ["check", "--json"], status=5, output=CHECK_JSON)
    if name == "cli-list":
        # hidapi tells no report lengths.
        length = "-  " if platform == "linux" else "13 "
        return Run(platform, name, "--ids 1BFD:1688 --decoys 8", "touchpatch-cli", [], ["list"],
                   status=0, output=r"^\* 1BFD:1688  FF00  " + length)
    if name == "cli-permission":
        # The controller's node as hidraw nodes are by default, root's alone; the programs run as
        # an ordinary user (nobody), and touchpatch stays silent.
        return Run(platform, name, "--version 1.0.7 --decoys 2", "touchpatch-cli", [], ["check"],
                   status=6, as_user=65534,
                   output=r"^cannot open the touch controller at /dev/hidraw[0-9]+: permission denied")
    if name == "package":
        return Run(platform, name, "--version 1.0.7", "touchpatch-cli", ["OI"],
                   ["check", "--verbose"], status=5, from_package=True,
                   output=r"^firmware 1\.0\.7: the patch applies to this firmware \(nothing written\)$")
    if name == "descriptors":
        return Run(platform, name, "--version 1.0.7", "linux-descriptor-check",
                   ["OI", "SP3B00C8", "PL"], status=0, output="^no descriptor leaked$")
    devices, shown = table.expected(scenarios, table.find(scenarios, name), "touchpatch", platform)
    # Nothing is answered when stalled: each request ends with the kernel's own timeout.
    return Run(platform, name, devices, "touchpatch", shown["frames"], box=shown["message"] or "",
               limit=600 if name == "stalled" else 120)


def runs_for(platform, chosen=()):
    scenarios = table.load()
    return [run_of(platform, name, scenarios) for name in names_for(platform)
            if not chosen or name in chosen]
