"""touchpatch-uhid or touchpatch-usb, which present the controller model and its decoys as uhid
devices or as USB devices on vhci_hcd: started with a run's devices, moved on to the next run's
behaviour on the same devices (SIGHUP), stopped. Each run's trace ends when the devices move on or
stop."""
import os
import signal
import subprocess

from lab import poll

# How long a tool may take to remove its devices once told to stop: a USB device lingers about a
# second, and nine of them are the most that a run lays out.
STOP_LIMIT_S = 60


class Devices:
    def __init__(self, tool, work):
        self.tool = tool
        self.ready = os.path.join(work, "ready")
        self.next_file = os.path.join(work, "next")
        self.log = os.path.join(work, os.path.basename(tool) + ".log")
        self.process = None
        self.listed = []  # (serial, node, trace path, role) per device

    def start(self, options, trace):
        """Returns "" once every device has its hidraw node, or what went wrong."""
        self._forget_ready()
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                [self.tool, *options.split(), "--trace", trace, "--ready", self.ready,
                 "--next", self.next_file], stdout=log, stderr=subprocess.STDOUT)
        return self._wait_ready()

    def next(self, options, trace):
        """The next run's behaviour on the same devices, with its own trace."""
        self._forget_ready()
        with open(self.next_file, "w") as next_file:
            next_file.write(f"{options} --trace {trace} --ready {self.ready} --next {self.next_file}\n")
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGHUP)
        return self._wait_ready()

    def stop(self):
        """Removes the devices, which ends the last trace. Returns the tool's exit status."""
        if not self.process:
            return 0
        if self.process.poll() is None:
            self.process.terminate()
        try:
            status = self.process.wait(timeout=STOP_LIMIT_S)
        except subprocess.TimeoutExpired:
            # A tool that does not end when told leaves its devices to the kernel: killed, it is a
            # failure of its own.
            self.process.kill()
            self.process.wait()
            status = -9
        self.process = None
        return status

    def controller_path(self):
        """The controller's device as the traces name it; "" when there is none."""
        return next((trace for _, _, trace, role in self.listed if role == "controller"), "")

    def describe(self):
        return "devices (serial, node, trace path):\n" + "".join(
            f"  {serial} {node} {trace}{' controller' if role else ''}\n"
            for serial, node, trace, role in self.listed)

    def tool_log(self):
        with open(self.log, errors="replace") as log:
            return log.read()

    def _forget_ready(self):
        if os.path.exists(self.ready):
            os.unlink(self.ready)
        self.listed = []

    def _ready_written(self):
        # Put in place whole, by a rename, once every device is up.
        return os.path.exists(self.ready) and os.path.getsize(self.ready) > 0

    def _wait_ready(self):
        poll.wait_for(lambda: self._ready_written() or self.process.poll() is not None, 30)
        if not self._ready_written():
            return f"{os.path.basename(self.tool)}'s devices did not come up: " + self.tool_log()
        with open(self.ready) as ready:
            for line in ready:
                words = line.split()
                if len(words) >= 3:
                    self.listed.append((words[0], words[1], words[2],
                                        words[3] if len(words) > 3 else ""))
        return ""
