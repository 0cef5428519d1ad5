#!/usr/bin/python3
"""Drives the touchpatch web page in a real Chromium through the DevTools protocol on a pipe.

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
import select
import subprocess
import sys
import tempfile
import time

# Also run as a program: the lab's package from the folder above, leaving no bytecode beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from lab import poll  # noqa: E402

FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage", "--window-size=960,1180", "--remote-debugging-pipe",
]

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


class Browser:
    def __init__(self, chromium, profile, extra_flags, user=0):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # Chromium reads commands from its fd 3 and writes replies and events to its fd 4.
        def place_pipes():
            # Copies first: the pipe's own descriptors may be 3 or 4 already.
            commands, replies = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(commands, 3)
            os.dup2(replies, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)
        # As an ordinary user: the profile is that user's, and so is HOME.
        as_user = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "env",
                   f"HOME={profile}"] if user else []
        if user:
            os.chown(profile, user, user)
        self.process = subprocess.Popen(
            [*as_user, chromium, *FLAGS, *extra_flags, "--user-data-dir=" + profile,
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(profile, "chromium.log"), "wb"),
            preexec_fn=place_pipes, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 1
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from Chromium in time")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 16)
                if not chunk:
                    raise EOFError("Chromium closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=60):
        ident = self.next_id
        self.next_id += 1
        request = {"id": ident, "method": method, "params": params or {}}
        if session:
            request["sessionId"] = session
        os.write(self.to_browser, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            message = self._read_message(deadline)
            if message.get("id") == ident:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except Exception:
            pass
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()


def evaluate(browser, session, expression, timeout):
    result = browser.call("Runtime.evaluate", {
        "expression": expression, "awaitPromise": True, "returnByValue": True,
        "timeout": int(timeout * 1000)}, session, timeout=timeout + 10)
    if "exceptionDetails" in result:
        raise RuntimeError(f"page: {result['exceptionDetails']}")
    return result["result"].get("value")


def click(browser, session, element_id):
    """Clicks the element as a user does: a press and a release of the left button at its middle,
    through the browser's input, so that the page gets a trusted click (a user activation, which
    some web APIs ask for), not one that a script made."""
    box = evaluate(browser, session, f"""(() => {{
      const element = document.getElementById('{element_id}');
      element.scrollIntoView({{block: 'center'}});
      const box = element.getBoundingClientRect();
      return {{x: box.left + box.width / 2, y: box.top + box.height / 2}};
    }})()""", 10)
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", {"type": kind, "x": box["x"], "y": box["y"],
                                                  "button": "left", "clickCount": 1}, session)


def wait_for(browser, session, condition, timeout):
    """Waits until `condition` (a JS expression) holds in the page, looking every 100 ms, across a
    navigation too; returns what the page shows."""
    def shown():
        try:
            if evaluate(browser, session, f"!!(document.body && ({condition}))", 30):
                return evaluate(browser, session, READ_PAGE, 30)
        except RuntimeError:
            pass  # the document is being replaced
        return None
    page = poll.wait_for(shown, timeout)
    if not page:
        raise TimeoutError("waited in vain for " + condition)
    return page


def console_of(events):
    messages = []
    for event in events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled":
            text = " ".join(str(arg.get("value", arg.get("description", ""))) for arg in params.get("args", []))
            messages.append({"level": params.get("type"), "text": text})
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            messages.append({"level": "exception", "text": details.get("exception", {}).get("description", details.get("text"))})
        elif method == "Log.entryAdded":
            entry = params.get("entry", {})
            messages.append({"level": entry.get("level"), "text": entry.get("text"), "source": entry.get("source"), "url": entry.get("url", "")})
    return messages


class Chromium:
    """A Chromium with a profile of its own, as USER (0: as this one), for one drive or several
    one after the other, each in tabs of its own. Chromium throttles the timers of a tab in the
    background to one a second, which stretches each of the procedure's waits, and renders nothing
    there, so that a screenshot of it never comes: every tab runs as in the foreground."""

    def __init__(self, chromium="/usr/bin/chromium", flags=(), user=0):
        self.profile = tempfile.TemporaryDirectory(prefix="touchpatch-chromium-")
        self.browser = Browser(chromium, self.profile.name, [
            "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
            "--disable-backgrounding-occluded-windows", *flags], user)

    def close(self):
        """Ends the browser and removes its profile; returns the end of its log."""
        self.browser.close()
        with open(os.path.join(self.profile.name, "chromium.log"), errors="replace") as log:
            text = log.read()[-4000:]
        self.profile.cleanup()
        return text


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
        result = drive_tabs(shared.browser, url, patch, screenshot, timeout, probe, tabs, offset)
    finally:
        if own:
            log = shared.close()
    if own and "error" in result:
        result["chromiumLog"] = log
    result["totalMs"] = round((time.monotonic() - started) * 1000)
    return result


def drive_tabs(browser, url, patch, screenshot, timeout, probe, tabs, offset):
    result = {"url": url}
    started = time.monotonic()
    sessions, targets = [], []
    try:
        for _ in range(tabs):
            target = browser.call("Target.createTarget", {"url": "about:blank"}, timeout=timeout)
            session = browser.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True})["sessionId"]
            for domain in ("Runtime", "Log", "Page"):
                browser.call(f"{domain}.enable", session=session)
            sessions.append(session)
            targets.append(target["targetId"])
        result["browserUpMs"] = round((time.monotonic() - started) * 1000)
        views = [{} for _ in sessions]
        for view, session in zip(views, sessions):
            browser.call("Page.navigate", {"url": url}, session)
            view["loaded"] = wait_for(browser, session, "document.body.dataset.ready === 'yes'", timeout)
        result["loaded"] = views[0]["loaded"]
        result["pageReadyMs"] = round((time.monotonic() - started) * 1000)
        if patch:
            for index, (view, session) in enumerate(zip(views, sessions)):
                if not view["loaded"]["patchEnabled"]:
                    raise RuntimeError("Patch is not enabled: " + json.dumps(view["loaded"]))
                if index:
                    time.sleep(offset)
                click(browser, session, "patch")
            for view, session in zip(views, sessions):
                runs = view["loaded"]["runs"]
                view["patched"] = wait_for(browser, session, f"Number(document.body.dataset.runs || 0) > {runs} && document.body.dataset.state === 'idle'", timeout)
            result["patched"] = views[0]["patched"]
        result["tabViews"] = views
        if probe:
            result["probedReport"] = evaluate(browser, session, PROBE_REPORT, 30)
        if screenshot:
            browser.call("Target.activateTarget", {"targetId": targets[0]})
            shot = browser.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True}, sessions[0])
            with open(screenshot, "wb") as image:
                image.write(base64.b64decode(shot["data"]))
    except Exception as error:
        result["error"] = f"{type(error).__name__}: {error}"
    finally:
        # This drive's tabs' own messages; closing them lets go of their devices and locks.
        result["console"] = console_of([event for event in browser.events
                                        if event.get("sessionId") in sessions])
        browser.events = [event for event in browser.events
                          if event.get("sessionId") not in sessions]
        for target in targets:
            try:
                browser.call("Target.closeTarget", {"targetId": target}, timeout=10)
            except Exception:
                pass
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
