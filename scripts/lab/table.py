"""The end-to-end scenarios (tests/scenarios.json), as the lab and the Wine runs read them: each
scenario's devices, and what each front end must show (touchpatch: the frames and the message;
check, patch: the frames, exit status, outcome and output; page: what the page shows). A platform
that cannot reach the controller in a layout shows what the table's noController says instead."""
import json
import os

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                     "scenarios.json")
FAMILY = {"i686": "wine", "x86_64": "wine"}


def load(path=TABLE):
    with open(path, encoding="utf-8") as table:
        return json.load(table)


def find(table, name):
    for scenario in table["scenarios"]:
        if scenario["name"] == name:
            return scenario
    raise KeyError(f"no scenario {name}")


def expected(table, scenario, front_end, platform=""):
    """What FRONT_END must show in SCENARIO on PLATFORM, and the devices to lay out."""
    family = FAMILY.get(platform, platform)
    devices = scenario.get("devicesFor", {}).get(front_end, scenario["devices"])
    if family and family in scenario.get("unreachedBy", []):
        return devices, table["noController"][front_end]
    if front_end not in scenario and "as" in scenario:
        return devices, expected(table, find(table, scenario["as"]), front_end, platform)[1]
    if front_end not in scenario:
        raise KeyError(f"{scenario['name']} says nothing of {front_end}")
    return devices, scenario[front_end]


def ere_escape(text):
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)
