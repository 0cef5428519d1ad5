#!/usr/bin/python3
"""Drives the touchpatch web page in a real Chromium through chromedriver (Debian's chromium-driver
and python3-selenium).

Starts Chromium headless with a new profile, opens URL, waits until the page has looked for
granted devices (and read the firmware version when it found the controller), optionally clicks
Patch and waits for the outcome, optionally takes a screenshot, and prints one JSON object: what the
page shows (device, firmware, outcome, log), every console message and exception, and the times.

usage: page.py URL [--patch] [--screenshot FILE] [--timeout SECONDS] [--chromium PATH]
                     [--expect-outcome NAME] [--expect-message TEXT] [--expect-text REGEX]
                     [--probe-report] [--chromium-flag FLAG]... [--expect-unsupported REGEX]
With expectations, it then judges the last view (after the patch, or after loading): the outcome's
name ("" for no run), the message (the program's own words; "" for none), a pattern that the outcome's other lines
or the action match, and no console message at all; it prints "ok" or each "FAIL: ..." and
exits 1 on a failure. --probe-report reads feature report 1 of the first granted device once more,
straight through WebHID, at the end, and expects what Chromium hands on Linux: 13 bytes, the report
ID first. --expect-unsupported: the page must say that WebHID is out of its reach, in words
that match REGEX (else it must not say so).
"""
import argparse
import base64
import json
import os
import re
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

# Also run as a program: the lab's package from the folder above, leaving no bytecode beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from lab import poll  # noqa: E402

FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage", "--window-size=960,1180",
]
CHROMEDRIVER = "/usr/bin/chromedriver"

# One read of feature report 1 straight through WebHID: how long the data is, and its first byte.
PROBE_REPORT = """(async () => {
  const [device] = await navigator.hid.getDevices();
  if (!device) return null;
  await device.open();
  try {
    const data = await device.receiveFeatureReport(1);
    return {byteLength: data.byteLength, firstByte: data.getUint8(0)};
  } finally {
    await device.close();
  }
})()"""

# What the page shows, read in one evaluation.
READ_PAGE = """({
  state: document.body.dataset.state, ready: document.body.dataset.ready || '',
  runs: Number(document.body.dataset.runs || 0),
  device: document.getElementById('device').textContent,
  firmware: document.getElementById('firmware').textContent,
  applies: document.getElementById('applies').textContent,
  outcome: document.getElementById('outcome').dataset.outcome ?? null,
  systemMessage: document.getElementById('outcome').dataset.message ?? '',
  message: document.getElementById('message').textContent,
  detail: document.getElementById('detail').textContent,
  action: document.getElementById('action').textContent,
  patchEnabled: !document.getElementById('patch').disabled,
  unsupported: document.getElementById('unsupported').hidden ? '' :
               document.getElementById('unsupported').textContent,
  log: document.getElementById('log').textContent,
})"""


class Chromium:
    """A Chromium driven through chromedriver (Selenium), with a profile of its own, as USER (0: as
    this one), for one drive or several one after the other, each in tabs of its own. Chromium
    throttles the timers of a tab in the background to one a second, which stretches each of the
    procedure's waits, and renders nothing there, so that a screenshot of it never comes: every
    tab runs as in the foreground."""

    def __init__(self, chromium="/usr/bin/chromium", flags=(), user=0):
        self.work = tempfile.TemporaryDirectory(prefix="touchpatch-chromium-")
        profile = os.path.join(self.work.name, "profile")
        os.makedirs(profile)
        options = webdriver.ChromeOptions()
        for flag in [*FLAGS, "--disable-background-timer-throttling",
                     "--disable-renderer-backgrounding",
                     "--disable-backgrounding-occluded-windows", *flags]:
            options.add_argument(flag)
        options.add_argument("--user-data-dir=" + profile)
        options.binary_location = chromium
        if user:
            # As an ordinary user: the profile is that user's, and so is HOME. chromedriver stays
            # root's and reaches the browser on its debugging port.
            os.chmod(self.work.name, 0o755)
            os.chown(profile, user, user)
            options.binary_location = os.path.join(self.work.name, "chromium-as-user")
            with open(options.binary_location, "w") as wrapper:
                wrapper.write(f"#!/bin/sh\nexec setpriv --reuid={user} --regid={user} "
                              f"--clear-groups env HOME={profile} {chromium} \"$@\"\n")
            os.chmod(options.binary_location, 0o755)
        # Every console message and exception of the page, which the judge reads.
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.log = os.path.join(self.work.name, "chromedriver.log")
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER, log_path=self.log),
                                       options=options)
        self.blank = self.driver.current_window_handle

    def close(self):
        """Ends the browser and removes its profile; returns the end of its driver's log."""
        try:
            self.driver.quit()
        except WebDriverException:
            pass
        with open(self.log, errors="replace") as log:
            text = log.read()[-4000:]
        self.work.cleanup()
        return text


def read(driver, expression):
    return driver.execute_script("return " + expression)


def wait_for(driver, condition, timeout):
    """Waits until `condition` (a JS expression) holds in the current tab, looking every 100 ms,
    across a navigation too; returns what the page shows."""
    def shown():
        try:
            if read(driver, f"!!(document.body && ({condition}))"):
                return read(driver, READ_PAGE)
        except WebDriverException:
            pass  # the document is being replaced
        return None
    page = poll.wait_for(shown, timeout)
    if not page:
        raise TimeoutError("waited in vain for " + condition)
    return page


# Chromium's own pages, whose messages are none of the page's: chromedriver's log has them too
# (under the emulator the new tab page says "Slow network is detected").
BROWSER_PAGES = ("chrome://", "chrome-untrusted://", "chrome-extension://", "devtools://")


def console_of(entries):
    """Chromium's log entries (console messages, uncaught exceptions, failed loads) as the
    judge reads them, but for those of Chromium's own pages."""
    return [{"level": entry.get("level", "").lower(), "text": entry.get("message", ""),
             "source": entry.get("source", "")} for entry in entries
            if not entry.get("message", "").startswith(BROWSER_PAGES)]


def drive(url, patch=False, screenshot=None, timeout=120, chromium="/usr/bin/chromium",
          probe=False, flags=(), tabs=1, offset=0.0, user=0, shared=None):
    """Runs the page at URL in TABS tabs that load one after the other and are then clicked
    OFFSET seconds apart, in the Chromium SHARED or else in one of its own as USER; returns what
    the first showed (see the module), and in "tabViews" what each did."""
    started = time.monotonic()
    own = shared is None
    if own:
        shared = Chromium(chromium, flags, user)
    try:
        result = drive_tabs(shared, url, patch, screenshot, timeout, probe, tabs, offset)
    finally:
        if own:
            log = shared.close()
    if own and "error" in result:
        result["chromiumLog"] = log
    result["totalMs"] = round((time.monotonic() - started) * 1000)
    return result


def drive_tabs(browser, url, patch, screenshot, timeout, probe, tabs, offset):
    driver = browser.driver
    result = {"url": url}
    started = time.monotonic()
    handles = []
    driver.get_log("browser")  # an earlier drive's messages are not this one's
    try:
        driver.set_page_load_timeout(timeout)
        for _ in range(tabs):
            driver.switch_to.new_window("tab")
            handles.append(driver.current_window_handle)
        result["browserUpMs"] = round((time.monotonic() - started) * 1000)
        views = [{} for _ in handles]
        for view, handle in zip(views, handles):
            driver.switch_to.window(handle)
            driver.get(url)
            view["loaded"] = wait_for(driver, "document.body.dataset.ready === 'yes'", timeout)
        result["loaded"] = views[0]["loaded"]
        result["pageReadyMs"] = round((time.monotonic() - started) * 1000)
        if patch:
            for index, (view, handle) in enumerate(zip(views, handles)):
                if not view["loaded"]["patchEnabled"]:
                    raise RuntimeError("Patch is not enabled: " + json.dumps(view["loaded"]))
                if index:
                    time.sleep(offset)
                driver.switch_to.window(handle)
                # A click as a user's, through the browser's input (the event is trusted).
                driver.find_element(By.ID, "patch").click()
            for view, handle in zip(views, handles):
                driver.switch_to.window(handle)
                runs = view["loaded"]["runs"]
                view["patched"] = wait_for(driver, f"Number(document.body.dataset.runs || 0) > {runs} && document.body.dataset.state === 'idle'", timeout)
            result["patched"] = views[0]["patched"]
        result["tabViews"] = views
        if probe:
            result["probedReport"] = read(driver, PROBE_REPORT)
        if screenshot:
            driver.switch_to.window(handles[0])
            shot = driver.execute_cdp_cmd("Page.captureScreenshot",
                                          {"format": "png", "captureBeyondViewport": True})
            with open(screenshot, "wb") as image:
                image.write(base64.b64decode(shot["data"]))
    except Exception as error:
        result["error"] = f"{type(error).__name__}: {error}"
    finally:
        # This drive's tabs' own messages; closing them lets go of their devices and locks.
        try:
            result["console"] = console_of(driver.get_log("browser"))
            for handle in handles:
                driver.switch_to.window(handle)
                driver.close()
            driver.switch_to.window(browser.blank)
        except WebDriverException as error:
            result.setdefault("error", f"{type(error).__name__}: {error}")
            result.setdefault("console", [])
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--patch", action="store_true")
    parser.add_argument("--screenshot")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--expect-outcome")
    parser.add_argument("--expect-message")
    parser.add_argument("--expect-text")
    parser.add_argument("--probe-report", action="store_true")
    parser.add_argument("--chromium-flag", action="append", default=[])
    parser.add_argument("--expect-unsupported")
    options = parser.parse_args()

    result = drive(options.url, options.patch, options.screenshot, options.timeout,
                   options.chromium, options.probe_report, options.chromium_flag)
    failures = []
    if options.expect_outcome is not None:
        failures = judge(result, options.expect_outcome, options.expect_message,
                         options.expect_text, options.probe_report, options.expect_unsupported)
    if "error" in result:
        failures.insert(0, result["error"])
    if not failures:
        result.pop("chromiumLog", None)
    json.dump(result, sys.stdout, indent=1)
    print()
    for failure in failures:
        print("FAIL: " + failure)
    if options.expect_outcome is not None and not failures:
        print("ok")
    return 1 if failures else 0


def judge(result, outcome, message=None, text=None, probe=False, unsupported=None):
    """What the last view (after the patch, or after loading) shows that it should not: the
    outcome's name ("" for no run), the message (the program's own words; "" for none), a pattern
    that a line of the outcome or the action matches, the unsupported warning, the probed report,
    and any console message."""
    view = result.get("patched") or result.get("loaded")
    if not view:
        return ["the page never became ready"]
    failures = []
    if (view["outcome"] or "") != outcome:
        failures.append(f"outcome {view['outcome']!r}, expected {outcome!r}")
    if message is not None and view["systemMessage"] != message:
        failures.append(f"message {view['systemMessage']!r}, expected {message!r}")
    shown = "\n".join((view["message"], view["detail"], view["action"]))
    if text and not re.search(text, shown, re.MULTILINE):
        failures.append(f"nothing shown matches {text!r}: {shown!r}")
    if unsupported:
        if not re.search(unsupported, view["unsupported"]):
            failures.append(f"the page does not say WebHID is missing: {view['unsupported']!r}")
    elif view["unsupported"]:
        failures.append("the page says: " + view["unsupported"])
    probed = result.get("probedReport")
    if probe and probed != {"byteLength": 13, "firstByte": 1}:
        failures.append(f"receiveFeatureReport(1) handed {probed}, expected 13 bytes, the ID first")
    for message in result["console"]:
        failures.append(f"console {message['level']}: {message['text']}")
    return failures


if __name__ == "__main__":
    sys.exit(main())
