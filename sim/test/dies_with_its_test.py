#!/usr/bin/env python3
"""The simulated BMC dies with the test that started it: a starter starts it
the way the smoke test does, then the starter (as meson kills a test that
ran out of time) or the supervisor is killed with SIGKILL, and no process
of the simulation is left; when the starter was killed, its temporary work
folder is gone too. What the logs hold is told all the same: by the
supervisor on the starter's standard error, before it removes them, when
its owner ended; by `sim/run --stop` after a supervisor killed hard. The
test passes it on to its own output, where scripts/test counts the reports
of the simulation's daemons (those of its own two are marked as its own)."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from outcome import check_all, finish
from own_reports import REPORT, REPORT_ENV, STACK, WRITE_REPORT, marked_own
from simstart import describe, detach, processes_of, run

DEADLINE = 120
# The test's own daemons: one writes a UBSan report line and lives on, one
# dies at every start until its start limit.
OWN_DAEMONS = {
    "reporter": {"command": ["/bin/sh", "-c",
                             f"{WRITE_REPORT}; exec sleep 600"],
                 "env": REPORT_ENV},
    "crasher": {"command": ["/bin/sh", "-c", "echo crasher ran; exit 3"],
                "startLimitBurst": 2, "startLimitIntervalSec": 3600},
}
# What must be told of them, however the simulation ended.
TOLD = [
    ("a report", r"^sim: reporter: " + re.escape(REPORT) + "\n"
     + re.escape(STACK) + "$"),
    ("a death", r"^sim: crasher \(pid \d+\) exited with status 3; "
     r"restarting in 100 ms; its last lines:\nsim:   \| crasher ran$"),
    ("a start limit", r"^sim: crasher: start limit hit \(2 starts in "
     r"3600 s\); not restarted$"),
]


def starter(work, extra):
    """Starts the simulation, says so, and waits to be killed."""
    r = detach(work, [extra])
    print(r.stdout, file=sys.stderr, flush=True)
    print("started" if r.returncode == 0 else f"failed {r.returncode}",
          flush=True)
    while True:
        signal.pause()


def supervisor_of(work):
    with open(os.path.join(work, "sim.pid")) as f:
        return int(f.read().split()[0])


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_for_own_daemons(work):
    """Until the test's daemons wrote what is to be told."""
    deadline = time.monotonic() + DEADLINE
    logs = os.path.join(work, "logs")
    while time.monotonic() < deadline:
        if REPORT in read(os.path.join(logs, "reporter.log")) and \
                "start limit hit" in read(os.path.join(logs, "crasher.log")):
            return
        time.sleep(0.1)


def pass_on(told):
    """Prints what was told, the test's own reports marked as such: those
    of the simulation's daemons stay as they are, for scripts/test."""
    own = tuple(f"sim: {name}" for name in OWN_DAEMONS)
    print("\n".join(marked_own(line) if line.startswith(own) else line
                    for line in told.splitlines()), flush=True)


def one_case(victim, extra):
    """Starts a simulation, kills `victim` ("starter" or "supervisor") and
    waits for the simulation to be gone; the failures."""
    work = tempfile.mkdtemp(prefix="tarnel-owner.")
    # The starter's standard error, which the supervisor gets to tell on.
    told_path = work + ".told"
    told_file = open(told_path, "w+")
    child = subprocess.Popen(
        [sys.executable, "-B", os.path.abspath(__file__), "--starter", work,
         extra], stdout=subprocess.PIPE, stderr=told_file, text=True)
    try:
        said = child.stdout.readline().strip()
        if said != "started":
            return [f"the simulation did not start ({said!r}): "
                    + read(told_path)]
        running = processes_of(work, besides=(os.getpid(), child.pid))
        print(f"{len(running)} processes of the simulation:\n"
              + describe(running), flush=True)
        wait_for_own_daemons(work)
        pid = child.pid if victim == "starter" else supervisor_of(work)
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + DEADLINE
        left = processes_of(work, besides=(os.getpid(), child.pid))
        while left and time.monotonic() < deadline:
            time.sleep(0.1)
            left = processes_of(work, besides=(os.getpid(), child.pid))
        if left:
            return [f"{len(left)} processes left {DEADLINE} s after the "
                    f"{victim} was killed:\n" + describe(left)]
        if victim == "starter":
            # The supervisor saw its owner end: it told what the logs hold
            # and removed its work folder, which holds nothing else.
            told = read(told_path)
            if os.path.exists(work):
                return [f"the work folder is left after the starter was "
                        f"killed: {sorted(os.listdir(work))}"]
        else:
            # Killed hard, it could tell nothing: --stop reads the logs it
            # left.
            r = subprocess.run([run, "--stop", work], capture_output=True,
                               text=True, timeout=180)
            print(r.stdout, flush=True)
            told = r.stderr
        print(f"--- told after the {victim} was killed:", flush=True)
        pass_on(told)

        def check(case, failures):
            what, pattern = case
            if not re.search(pattern, told, re.M):
                failures.append(f"{what} is not told: nothing like "
                                f"{pattern!r}")

        return check_all(TOLD, check)
    finally:
        child.kill()
        child.wait()
        told_file.close()
        if processes_of(work, besides=(os.getpid(),)):
            subprocess.run([run, "--stop", work], capture_output=True,
                           timeout=180)
        for pid in processes_of(work, besides=(os.getpid(),)):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(work, ignore_errors=True)
        os.unlink(told_path)


def main():
    failures = []
    extra = tempfile.mkdtemp(prefix="tarnel-owner-daemons.")
    try:
        for name, registration in OWN_DAEMONS.items():
            with open(os.path.join(extra, name + ".json"), "w") as f:
                json.dump(registration, f)
        for victim in ("starter", "supervisor"):
            print(f"--- killing the {victim}", flush=True)
            failures += [f"killing the {victim}: {problem}"
                         for problem in one_case(victim, extra)]
    finally:
        shutil.rmtree(extra, ignore_errors=True)
    return failures


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--starter":
        starter(sys.argv[2], sys.argv[3])
    finish(main())
