#!/usr/bin/python3
"""Reads the end-to-end scenarios (tests/scenarios.json) for the scripts that run them.

usage: table.py names [FRONT_END]      the scenarios that say what FRONT_END must show
       table.py shell NAME FRONT_END [PLATFORM]
           shell assignments for one scenario's run, for bash to eval: options (the devices),
           frames (space-separated), and by front end:
             touchpatch:   box (the message, "" for none)
             check, patch: expected_status, outcome (as --json names it), expected_output
                           (an extended regular expression that the output's first outcome
                           line matches)
             page:         click ("yes" or ""), outcome, message, page_text (a pattern of a line
                           that the page shows)
           PLATFORM (i686, x86_64, linux, web, host) chooses what a platform that cannot reach
           the controller in this layout must show instead.
"""
import argparse
import json
import os
import shlex
import sys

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


def shell(table, name, front_end, platform=""):
    devices, shown = expected(table, find(table, name), front_end, platform)
    values = {"options": devices, "frames": " ".join(shown["frames"])}
    if front_end == "touchpatch":
        values["box"] = shown["message"] or ""
    elif front_end in ("check", "patch"):
        values["expected_status"] = str(shown["status"])
        values["outcome"] = shown["outcome"]
        values["expected_output"] = "^" + ere_escape(shown["output"].splitlines()[0]) + "$"
    elif front_end == "page":
        values.update(click="yes" if shown["click"] else "", outcome=shown["outcome"],
                      message=shown["message"], page_text="^" + ere_escape(shown["shows"]) + "$")
    return "".join(f"{key}={shlex.quote(value)}\n" for key, value in values.items())


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("names").add_argument("front_end", nargs="?")
    shelled = commands.add_parser("shell")
    shelled.add_argument("scenario")
    shelled.add_argument("front_end")
    shelled.add_argument("platform", nargs="?", default="")
    given = parser.parse_args(arguments)
    table = load()
    if given.command == "names":
        print(" ".join(s["name"] for s in table["scenarios"]
                       if given.front_end is None or given.front_end in s))
        return 0
    try:
        sys.stdout.write(shell(table, given.scenario, given.front_end, given.platform))
        return 0
    except KeyError as missing:
        sys.stderr.write(f"table.py: {missing.args[0]}\n")
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
