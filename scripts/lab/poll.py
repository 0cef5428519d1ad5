"""Waiting for what another process brings about: one helper for every wait of the lab."""
import time


def wait_for(condition, limit_s, step_s=0.1):
    """Calls CONDITION every STEP_S seconds until it returns something true, for at most LIMIT_S
    seconds. Returns what it returned last: something true when it came about in time."""
    deadline = time.monotonic() + limit_s
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step_s)
