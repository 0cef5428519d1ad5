"""What the lab runs: each platform's runs, in an order that keeps runs on the same devices
together, and what each must show. The scenarios that every tier runs come from the table; the
runs that only the lab makes (the companion's JSON and listing, an ordinary user, the package, the
descriptor count, the Ansible role's play) are rows of a table of their own, LAB_ROWS, and two
programs at once are pairs of those runs."""
import os
from dataclasses import dataclass, field

from lab import table, wine

PLATFORMS = ("i686", "x86_64", "linux", "web")

# In an order that keeps runs on the same devices together, each group's unplugging last.
COMMON = ["patched", "no-patch-needed", "parameter-refused", "read-errors", "cli-patch", "stalled",
          "unplugged", "behind-decoys", "cli-check", "cli-list", "combined-digitizer",
          "no-controller"]
LINUX_ONLY = ["cli-permission", "cli-permission-list", "descriptors", "package"]
# The page in Chromium: runs on the same devices in one browser, started after they exist, each
# in tabs of its own.
WEB = ["patched", "no-patch-needed", "parameter-refused", "pair-tabs-together", "pair-tabs-apart",
       "read-errors", "stalled", "unplugged", "behind-decoys", "combined-digitizer",
       "no-controller", "not-accessible"]

# The same scenarios with the devices on a USB bus (touchpatch-usb behind vhci_hcd, bound by
# usbhid): each platform's program in each, and the companion's check and patch in the patched
# layout. Under Wine those on the same devices follow one another in one session.
USB = ["usb-patched", "usb-cli-patch", "usb-cli-check", "usb-parameter-refused", "usb-read-errors",
       "usb-stalled", "usb-unplugged", "usb-bind-stalls", "usb-combined-digitizer",
       "usb-two-interfaces", "usb-two-interfaces-list", "usb-behind-decoys"]
USB_WEB = [name for name in USB if not name.startswith("usb-cli-") and not name.endswith("-list")]
# Two controllers, each a USB device: the first is patched, the second never written.
USB_LINUX_ONLY = ["usb-two-controllers"]

# Two programs at once on one controller, started together or the second a little later: the
# machine's lock makes them take turns, so the controller gets one whole patch after the other,
# and each tells the outcome of its own. Under Wine they follow the patched run on its devices.
PAIRS = {
    "i686": {"pair-touchpatch-together": ("touchpatch", "touchpatch", 0.0),
             "pair-touchpatch-apart": ("touchpatch", "touchpatch", 0.3),
             "pair-touchpatch-cli-together": ("touchpatch", "touchpatch-cli", 0.0),
             "pair-touchpatch-cli-apart": ("touchpatch-cli", "touchpatch", 0.05)},
    "linux": {"pair-cli-together": ("touchpatch-cli", "touchpatch-cli", 0.0),
              "pair-cli-apart": ("touchpatch-cli", "touchpatch-cli", 0.3),
              "pair-touchpatch-cli-together": ("touchpatch", "touchpatch-cli", 0.0)},
}
PAIR_TABS = {"pair-tabs-together": 0.0, "pair-tabs-apart": 0.3}

# The Ansible collection as a fleet runs it, against the guest itself over a local connection,
# installed from the release's tarball, with the package from a signed apt repository of the
# release's making: the first run installs it (into an overlay of the guest's root that the later
# runs with the same package lists keep), and keeps the record of its patch there. Each must end
# with its recap; the fleet report's rows are lines of its output ("fleet.csv: ..."). The check,
# force, refused and no-controller runs choose their part of the role by its tag, as an
# administrator who has installed already does (the check's and refused's recaps' "ok" count no
# install task): what else they would run is the install's second run, which
# "ansible-second-run" makes whole, with nothing changed.
RECAP = r"^localhost\s*: ok={ok}\s+changed={changed}\s+unreachable=0\s+failed={failed}\s+skipped={skipped}"
# A row of the fleet report: host, outcome, firmware, vendorId, productId, path, serial,
# toolVersion, changed, recorded, installed.
REPORT_ROW = (r'^fleet\.csv: "localhost","{outcome}","{firmware}",{controller},'
              r'"[0-9]+\.[0-9]+\.[0-9]+","{changed}","{recorded}","true"$')
UHID_CONTROLLER = r'"1234","8888","/dev/hidraw[0-9]+","touchpatch-[0-9]{3}"'
# What a play that patches the lab's controller shows: its outcome, something changed, its row.
PATCHED_PLAY = [r"touchpatch patched, firmware 1\.0\.7",
                RECAP.format(ok=r"\d+", changed=r"[1-9]\d*", failed=0, skipped=r"\d+"),
                REPORT_ROW.format(outcome="patched", firmware=r"1\.0\.7",
                                  controller=UHID_CONTROLLER, changed="true", recorded="false")]
# "ansible-check-fresh-host" is an administrator's first dry run, on a kiosk that has never had
# touchpatch: sysfs alone tells the controller, nothing is sent or written ("untouched" lists).
# "ansible-fresh-lists" installs on a kiosk whose package lists are younger than the role's
# cache_valid_time: the role must fetch the repository it has just added all the same.
# "ansible-second-run" runs again on the controller that it patched: the record names it, the
# version query alone reaches it. "ansible-force" patches it all the same.
# "ansible-patched" installs on one whose lists are a day old.
ANSIBLE = ["ansible-check-fresh-host", "ansible-fresh-lists", "ansible-second-run",
           "ansible-force", "ansible-patched", "ansible-check", "ansible-refused",
           "ansible-no-controller"]

# Options of touchpatch-uhid that change how the controller behaves, not which devices exist: runs
# that differ only in them can follow one another on the same devices.
BEHAVIOUR_WITH_VALUE = {"--version", "--refuse-parameter", "--vanish-after", "--silent", "--garble"}
BEHAVIOUR_FLAGS = {"--read-errors", "--stall", "--refuse-closing"}
# The transports of touchpatch's devices: the tool that presents them for each.
TOOLS = {"uhid": "touchpatch-uhid", "usb": "touchpatch-usb"}

NOT_ACCESSIBLE = r"^cannot open the touch controller at /dev/hidraw[0-9]+: permission denied"
# check's whole JSON, for the controller with the identifiers PRODUCT and VENDOR (in decimal); its
# path is the platform's own: a hidraw node, or Wine's instance path; its serial number the lab
# device's where hidapi tells it (Linux), else null.
CHECK_JSON = (r'^\{{"command":"check","controller":\{{"path":"(?:[^"\\]|\\.)+","productId":{product},'
              r'"serial":(?:null|"touchpatch-[0-9]{{3}}"),"vendorId":{vendor}\}},"exitStatus":5,"failedStage":null,"outcome":"patch-applies",'
              r'"toolVersion":\{{"commit":"[0-9a-f]{{40}}(-dirty)?",'
              r'"version":"[0-9]+\.[0-9]+\.[0-9]+"\}},"version":"1\.0\.7","versionBytes":"312E302E37"\}}$')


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
    pair: list = field(default_factory=list)  # "pair": two Runs, each with what it must show
    lines: list = field(default_factory=list)  # patterns that lines of the output must match
    offset: float = 0.0         # "pair": seconds between the two programs' starts
    transport: str = "uhid"     # uhid or usb: how the devices reach the kernel
    apt_lists: str = "fresh"    # ansible: the kiosk's package lists, fresh or stale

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
        user = f" as {self.as_user}" if self.as_user else ""
        return f"{self.transport}: " + (" ".join(kept) or "(default)") + user


# Runs that a run of the test command already proves on the same stack, marked so that the test
# command leaves them out for their time (pytest's -m "not proven_elsewhere"), each with the run
# that proves it. Beside these, every uhid run with a USB twin: above hidraw the stack is the same
# for both, so each platform's USB run proves all that its uhid twin does, and the Linux runs,
# where both are cheap, hold the two transports to the same frames and outcomes.
PROVEN_ELSEWHERE = {
    # The listing and no controller under Wine: the two-interface device's listing and the
    # combined device (nothing that Wine shows is a controller) take the same paths.
    ("i686", "cli-list"): ("i686", "usb-two-interfaces-list"),
    ("i686", "no-controller"): ("i686", "usb-combined-digitizer"),
    ("x86_64", "cli-list"): ("x86_64", "usb-two-interfaces-list"),
    ("x86_64", "no-controller"): ("x86_64", "usb-combined-digitizer"),
    # 1.0.6 on x86-64, which the i686 build shows on the same Wine stack.
    ("x86_64", "no-patch-needed"): ("i686", "no-patch-needed"),
    # A device that never answers meets the same Wine stack on both builds (about 45 s of kernel
    # timeouts a run).
    ("x86_64", "usb-stalled"): ("i686", "usb-stalled"),
    # A device that stalls at bind: whether usbhid binds it is the kernel's business, below
    # hidraw, which the Linux and i686 runs show; above, the page and the x86-64 build meet the
    # same bound device as in the patched run.
    ("x86_64", "usb-bind-stalls"): ("i686", "usb-bind-stalls"),
    ("web", "usb-bind-stalls"): ("linux", "usb-bind-stalls"),
    # The role's install on a kiosk whose lists are a day old: it fetches a repository that it
    # has just added whatever their age, the same path through the role as on a kiosk whose lists
    # are younger than its cache_valid_time, where a fault in that rule would show (about 110 s a
    # run under the emulator).
    ("linux", "ansible-patched"): ("linux", "ansible-fresh-lists"),
    # A forced patch of the controller that the record names: the refused run is forced past the
    # same record, by the same tag, to the patch; the install's run shows the patched outcome,
    # its record and its row (about 130 s a run under the emulator).
    ("linux", "ansible-force"): ("linux", "ansible-refused"),
}


def proven_by(platform, name):
    """The run of the test command (platform, name) that proves NAME on PLATFORM as well, or None:
    a run with a proof is left out of the test command."""
    if platform != "linux" and "usb-" + name in all_names_for(platform):
        return platform, "usb-" + name
    return PROVEN_ELSEWHERE.get((platform, name))


def names_for(platform, everything=False):
    """The runs of PLATFORM in the test command; EVERYTHING: also those proven elsewhere."""
    return [name for name in all_names_for(platform) if everything or not proven_by(platform, name)]


def all_names_for(platform):
    pairs = list(PAIRS.get(platform, {}))
    if platform == "linux":
        return COMMON + LINUX_ONLY + pairs + ANSIBLE + USB + USB_LINUX_ONLY
    if platform == "web":
        return WEB + USB_WEB
    if platform == "x86_64":
        return COMMON + USB
    # On the patched run's devices, in its Wine session.
    at = COMMON.index("patched") + 1
    return COMMON[:at] + pairs + COMMON[at:] + USB


def pair_of(platform, name, scenarios):
    """Two programs at once on the patched controller: each must show what it shows alone."""
    first, second, offset = PAIRS[platform][name]
    runs = [run_of(platform, "cli-patch-json" if program == "touchpatch-cli" else "patched",
                   scenarios) for program in (first, second)]
    return Run(platform, name, runs[0].devices, "pair", runs[0].frames + runs[1].frames,
               limit=240, pair=runs, offset=offset)


# The runs that only the lab makes, beside the table's scenarios: each run's devices, either its
# own ("devices", with "frames") or a scenario's as one of its front ends shows it ("scenario",
# "front_end": the frames, the exit status, and the outcome and the output's first line that
# "output_template" may name), its program and arguments, and what it must show: "output", a
# pattern that a line of the output matches, or "output_template", one made with the scenario's
# words and what differs between the platform families (PLATFORM_TEXT).
LAB_ROWS = {
    # The companion as a deployment runs it: half of a pair.
    "cli-patch-json": {"scenario": "patched", "front_end": "patch", "program": "touchpatch-cli",
                       "arguments": ["patch", "--json"], "output_template": '"outcome":"{outcome}"'},
    "cli-patch": {"scenario": "patched", "front_end": "patch", "program": "touchpatch-cli",
                  "arguments": ["patch", "--verbose"], "output_template": "^{first_line}$"},
    # The whole JSON, behind eight decoys; its USB twin holds the table's patched layout to it.
    "cli-check": {"devices": "--ids 1BFD:1688 --version 1.0.7 --decoys 8", "frames": ["OI"],
                  "program": "touchpatch-cli", "arguments": ["check", "--json"], "status": 5,
                  "output": CHECK_JSON.format(product=0x1688, vendor=0x1BFD)},
    "usb-cli-check": {"scenario": "patched", "front_end": "check", "program": "touchpatch-cli",
                      "arguments": ["check", "--json"],
                      "output": CHECK_JSON.format(product=0x8888, vendor=0x1234)},
    "cli-list": {"devices": "--ids 1BFD:1688 --decoys 8", "frames": [],
                 "program": "touchpatch-cli", "arguments": ["list"], "status": 0,
                 "output_template": r"^\* 1BFD:1688  FF00  {report_length}"},
    # What the companion lists of a device with two interfaces: the vendor collection's, named
    # as the platform names an interface of a composite device.
    "usb-two-interfaces-list": {"scenario": "two-interfaces", "front_end": "touchpatch",
                                "frames": [], "program": "touchpatch-cli", "arguments": ["list"],
                                "status": 0,
                                "output_template": r"(?i)^\* 1234:8888  FF00  {interface}"},
    # The controller's node as hidraw nodes are by default, root's alone; the programs run as an
    # ordinary user (nobody), and touchpatch stays silent. list tells it as check does, never as
    # no controller.
    "cli-permission": {"devices": "--version 1.0.7 --decoys 2", "frames": [],
                       "program": "touchpatch-cli", "arguments": ["check"], "status": 6,
                       "as_user": 65534, "output": NOT_ACCESSIBLE},
    "cli-permission-list": {"devices": "--version 1.0.7 --decoys 2", "frames": [],
                            "program": "touchpatch-cli", "arguments": ["list"], "status": 6,
                            "as_user": 65534, "output": NOT_ACCESSIBLE},
    "package": {"devices": "--version 1.0.7", "frames": ["OI"], "program": "touchpatch-cli",
                "arguments": ["check", "--verbose"], "status": 5, "from_package": True,
                "output": r"^firmware 1\.0\.7: the patch applies to this firmware \(nothing written\)$"},
    "descriptors": {"devices": "--version 1.0.7", "frames": ["OI", "SP3B00C8", "PL"],
                    "program": "linux-descriptor-check", "status": 0,
                    "output": "^no descriptor leaked$"},
    # The controller's node as the kernel makes it, root's alone, and Chromium run as an
    # ordinary user: it may list the controller, not open it.
    "not-accessible": {"devices": "--version 1.0.7 --decoys 2", "frames": [], "program": "web",
                       "as_user": 65534, "limit": 300,
                       "page": {"click": False, "outcome": "controller-not-accessible",
                                "message": "", "text": "cannot open the touch controller",
                                "probe": False}},
    # The Ansible role's play: ansible-playbook's exit status, and what its output must show.
    "ansible-check-fresh-host": {
        "scenario": "patched", "front_end": "check", "program": "ansible", "frames": [],
        "arguments": ["--check"], "status": 0, "limit": 600, "apt_lists": "untouched",
        "lines": [r"touchpatch is not installed: a run installs touchpatch from file:",
                  r"a supported touch controller is present \([0-9A-F]{4}:1234:8888\.[0-9A-F]{4}\)",
                  RECAP.format(ok=r"\d+", changed=3, failed=0, skipped=r"\d+"),
                  r'^fleet\.csv: "localhost","controller-present","","","","","","",'
                  r'"false","false","false"$']},
    "ansible-patched": {"scenario": "patched", "front_end": "patch", "program": "ansible",
                        "status": 0, "limit": 900, "apt_lists": "stale",
                        "lines": PATCHED_PLAY},
    "ansible-fresh-lists": {"scenario": "patched", "front_end": "patch", "program": "ansible",
                            "status": 0, "limit": 900, "apt_lists": "fresh",
                            "lines": PATCHED_PLAY},
    "ansible-second-run": {"scenario": "patched", "front_end": "check", "program": "ansible",
                           "status": 0, "limit": 600,
                           "lines": [r"patched before \(/var/lib/touchpatch/patched\.json\), "
                                     r"firmware 1\.0\.7",
                                     RECAP.format(ok=r"\d+", changed=0, failed=0,
                                                  skipped=r"\d+"),
                                     REPORT_ROW.format(outcome="patched", firmware=r"1\.0\.7",
                                                       controller=UHID_CONTROLLER,
                                                       changed="false", recorded="true")]},
    "ansible-force": {"scenario": "patched", "front_end": "patch", "program": "ansible",
                      "arguments": ["--tags", "patch", "-e", "touchpatch_force=true"],
                      "status": 0, "limit": 600, "lines": PATCHED_PLAY},
    "ansible-check": {"scenario": "patched", "front_end": "check", "program": "ansible",
                      "arguments": ["--check", "--tags", "check"], "status": 0, "limit": 600,
                      "lines": [r"firmware 1\.0\.7: the patch applies",
                                RECAP.format(ok=11, changed=0, failed=0, skipped=r"\d+")]},
    # The record of the patched run names the same controller (the same serial number, on the
    # same node): only touchpatch_force patches it again.
    "ansible-refused": {"scenario": "parameter-refused", "front_end": "touchpatch",
                        "program": "ansible",
                        "arguments": ["--tags", "patch", "-e", "touchpatch_force=true"],
                        "status": 2, "limit": 600,
                        "lines": [r"touchpatch patch-error: 0x3C was not acknowledged, "
                                  r"firmware 1\.0\.8",
                                  RECAP.format(ok=11, changed=0, failed=1, skipped=r"\d+")]},
    "ansible-no-controller": {"scenario": "no-controller", "front_end": "touchpatch",
                              "program": "ansible", "arguments": ["--tags", "patch"],
                              "status": 0, "limit": 600,
                              "lines": ["no touch controller on this machine",
                                        RECAP.format(ok=r"\d+", changed=0, failed=0,
                                                     skipped=r"[1-9]\d*")]},
}
PLATFORM_TEXT = {
    # hidapi tells no report lengths; Wine names an interface of a composite device &mi_01.
    "linux": {"report_length": "-  ", "interface": ""},
    "wine": {"report_length": "13 ", "interface": ".*&mi_01"},
}


def row_run(platform, name, scenarios):
    """The run of a row of LAB_ROWS."""
    row = LAB_ROWS[name]
    frames, status, values = row.get("frames"), row.get("status"), {}
    if "scenario" in row:
        devices, shown = table.expected(scenarios, table.find(scenarios, row["scenario"]),
                                        row["front_end"])
        frames = shown["frames"] if frames is None else frames
        status = shown.get("status") if status is None else status
        values = {"outcome": shown.get("outcome", ""),
                  "first_line": table.ere_escape(shown.get("output", "").split("\n")[0])}
    else:
        devices = row["devices"]
    values.update(PLATFORM_TEXT.get(table.FAMILY.get(platform, platform), {}))
    output = row["output_template"].format(**values) if "output_template" in row else \
        row.get("output", "")
    run = Run(platform, name, devices, row["program"], frames, list(row.get("arguments", [])),
              status=status or 0, output=output, as_user=row.get("as_user", 0),
              from_package=row.get("from_package", False), page=dict(row.get("page", {})),
              limit=row.get("limit", 120), lines=list(row.get("lines", [])),
              apt_lists=row.get("apt_lists", "fresh"))
    if name.startswith("usb-"):
        run.transport = "usb"
    return run


def usb_run_of(platform, name, scenarios):
    """A USB row's run: the uhid row's with the devices on a USB bus."""
    if name == "usb-two-controllers":
        # Two controllers, each a USB device: the first is patched, the second never written.
        run = run_of(platform, "patched", scenarios, listed=False)
        run.devices += " --second-controller 1BFD:1688"
    else:
        run = run_of(platform, name[len("usb-"):], scenarios, listed=False)
    run.name, run.transport = name, "usb"
    return run


def run_of(platform, name, scenarios=None, listed=True):
    """The run NAME on PLATFORM; KeyError for none. LISTED: only the platform's own runs."""
    scenarios = scenarios or table.load()
    if listed and name not in all_names_for(platform) and name != "cli-patch-json":
        raise KeyError(f"no run {name} on {platform}")
    if name in LAB_ROWS:
        return row_run(platform, name, scenarios)
    if name.startswith("usb-"):
        return usb_run_of(platform, name, scenarios)
    if name in PAIRS.get(platform, {}):
        return pair_of(platform, name, scenarios)
    if name in PAIR_TABS:
        # Each tab reads the version when it loads, one after the other; then both are clicked.
        devices, shown = table.expected(scenarios, table.find(scenarios, "patched"), "page", platform)
        _, patch = table.expected(scenarios, table.find(scenarios, "patched"), "patch")
        loads = shown["frames"][:len(shown["frames"]) - len(patch["frames"])]
        return Run(platform, name, devices, "web", loads * 2 + patch["frames"] * 2, limit=300,
                   page={"click": True, "outcome": shown["outcome"], "message": shown["message"],
                         "text": shown["shows"], "probe": False, "tabs": 2},
                   offset=PAIR_TABS[name])
    if platform == "web":
        devices, shown = table.expected(scenarios, table.find(scenarios, name), "page", platform)
        return Run(platform, name, devices, "web", shown["frames"], limit=300,
                   page={"click": shown["click"], "outcome": shown["outcome"],
                         "message": shown["message"], "text": shown["shows"],
                         # Once more, a read of the report straight through WebHID, to see how
                         # Chromium hands it.
                         "probe": name == "patched"})
    devices, shown = table.expected(scenarios, table.find(scenarios, name), "touchpatch", platform)
    # Nothing is answered when stalled: each request ends with the kernel's own timeout.
    return Run(platform, name, devices, "touchpatch", shown["frames"], box=shown["message"] or "",
               limit=600 if name == "stalled" else 120)
