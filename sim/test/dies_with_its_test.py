#!/usr/bin/env python3
"""The simulated BMC dies with the test that started it: a starter starts it
the way the smoke test does, then the starter (as meson kills a test that
ran out of time) or the supervisor is killed with SIGKILL, and no process
of the simulation is left; when the starter was killed, its temporary work
folder is gone too. When the supervisor was killed, the daemons end with
it, but what a daemon started runs on in its process group until `sim/run
--stop`, which ends it and only then says it stopped. What the logs hold
is told all the same, a report that child writes at its end too: by the
supervisor on the starter's standard error, before it removes them, when
its owner ended, and in the file it keeps for scripts/test; by `sim/run
--stop` after a supervisor killed hard. The
test passes it on to its own output, where scripts/test counts the reports
of the simulation's daemons (those of its own three are marked as its own)."""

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
# dies at every start until its start limit, one starts a child (as
# fanmoded runs its extension script) that writes a report when SIGTERM
# ends it.
CHILD_RUNS = "its child runs"
OWN_DAEMONS = {
    "reporter": {"command": ["/bin/sh", "-c",
                             f"{WRITE_REPORT}; exec sleep 600"],
                 "env": REPORT_ENV},
    "crasher": {"command": ["/bin/sh", "-c", "echo crasher ran; exit 3"],
                "startLimitBurst": 2, "startLimitIntervalSec": 3600},
    "parent": {"command": ["/bin/sh", "-c",
                           f"( trap '{WRITE_REPORT}; exit 0' TERM; "
                           f"echo {CHILD_RUNS}; "
                           "while :; do sleep 0.1; done ) & exec sleep 600"],
               "env": REPORT_ENV},
}
# What must be told of them, however the simulation ended.
TOLD = [
    ("a report", r"^sim: reporter: " + re.escape(REPORT) + "\n"
     + re.escape(STACK) + "$"),
    ("a death", r"^sim: crasher \(pid \d+\) exited with status 3; "
     r"restarting in 100 ms; its last lines:\nsim:   \| crasher ran$"),
    ("a start limit", r"^sim: crasher: start limit hit \(2 starts in "
     r"3600 s\); not restarted$"),
    ("the report a daemon's child writes at its end",
     r"^sim: parent: " + re.escape(REPORT) + "\n" + re.escape(STACK) + "$"),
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


def recorded_pid(work, name):
    """The pid the simulation's state records for its process `name`."""
    with open(os.path.join(work, "state.json")) as f:
        return next(s["pid"] for s in json.load(f)["services"]
                    if s["name"] == name)


def group_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[-1].split()[2])
    except (OSError, ValueError, IndexError):
        return None


def wait_gone(work, besides, stays=lambda pid: False):
    """Waits until no process of the simulation but those `stays` names
    is left; those left besides them."""
    deadline = time.monotonic() + DEADLINE
    while True:
        left = [pid for pid in processes_of(work, besides=besides)
                if not stays(pid)]
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.1)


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
                "start limit hit" in read(os.path.join(logs, "crasher.log")) \
                and CHILD_RUNS in read(os.path.join(logs, "parent.log")):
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
    # Where the simulation keeps what it tells when its owner ended, for
    # scripts/test (this test's own folder: the reports are the test's).
    kept = work + ".kept"
    os.mkdir(kept)
    child = subprocess.Popen(
        [sys.executable, "-B", os.path.abspath(__file__), "--starter", work,
         extra], stdout=subprocess.PIPE, stderr=told_file, text=True,
        env=dict(os.environ, TARNEL_SIM_FINDINGS=kept))
    try:
        said = child.stdout.readline().strip()
        if said != "started":
            return [f"the simulation did not start ({said!r}): "
                    + read(told_path)]
        running = processes_of(work, besides=(os.getpid(), child.pid))
        print(f"{len(running)} processes of the simulation:\n"
              + describe(running), flush=True)
        wait_for_own_daemons(work)
        parent = recorded_pid(work, "parent")
        pid = child.pid if victim == "starter" else supervisor_of(work)
        os.kill(pid, signal.SIGKILL)
        besides = (os.getpid(), child.pid)
        failures = []
        if victim == "starter":
            left = wait_gone(work, besides)
            if left:
                return [f"{len(left)} processes left {DEADLINE} s after the "
                        "starter was killed:\n" + describe(left)]
            # The supervisor saw its owner end: it told what the logs hold
            # and removed its work folder, which holds nothing else.
            told = read(told_path)
            if os.path.exists(work):
                return [f"the work folder is left after the starter was "
                        f"killed: {sorted(os.listdir(work))}"]
            # And kept it where scripts/test finds it when nobody reads
            # the test any more (one at its timeout).
            files = os.listdir(kept)
            if len(files) != 1:
                return [f"{len(files)} files kept, not 1: {files}"]
            with open(os.path.join(kept, files[0])) as f:
                text = f.read()
            if not text or not told.endswith(text):
                failures.append(f"it kept {text!r}, not what it told")
        else:
            # The daemons end with it; what one started runs on in its
            # process group, its leader gone, until --stop.
            def started_by_parent(pid):
                return pid != parent and group_of(pid) == parent

            left = wait_gone(work, besides, started_by_parent)
            if left:
                return [f"{len(left)} processes left {DEADLINE} s after the "
                        "supervisor was killed:\n" + describe(left)]
            if not [p for p in processes_of(work, besides=besides)
                    if started_by_parent(p)]:
                return ["the child of the daemon 'parent' did not outlive "
                        "the supervisor: nothing for --stop to end"]
            # Killed hard, it could tell nothing: --stop ends what it left
            # and reads the logs.
            r = subprocess.run([run, "--stop", work], capture_output=True,
                               text=True, timeout=180)
            print(r.stdout, flush=True)
            told = r.stderr
            left = processes_of(work, besides=besides)
            if left:
                failures.append(f"{len(left)} processes left after --stop:\n"
                                + describe(left))
            if r.returncode != 0 or \
                    not r.stdout.endswith(f"sim: stopped ({work})\n"):
                failures.append(f"--stop exited {r.returncode}: "
                                f"{r.stdout!r}")
        print(f"--- told after the {victim} was killed:", flush=True)
        pass_on(told)

        def check(case, failures):
            what, pattern = case
            if not re.search(pattern, told, re.M):
                failures.append(f"{what} is not told: nothing like "
                                f"{pattern!r}")

        return failures + check_all(TOLD, check)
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
        shutil.rmtree(kept, ignore_errors=True)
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
