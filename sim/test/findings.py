#!/usr/bin/env python3
"""`sim/run --stop` tells on its standard error what the processes' logs
hold: each UBSan report line a process wrote, named with the process and
with its stack lines, once (a test passes it on to its own output, where
scripts/test counts it), and each death the supervisor noted, with the
last lines the process wrote before it (control characters escaped). The
simulation runs on a build of the platform stand-in only, with daemons of
the test: shells that write a faithful UBSan report and live on, or die
once or twice and live on after their restarts, or leave a child running
(as fanmoded runs an extension script): `--stop` ends it with its daemon,
by SIGTERM or, when it takes no notice, SIGKILL, before the logs are read,
and what it writes at its end is told."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from outcome import check_all, finish
from own_reports import REPORT, REPORT_ENV, STACK, WRITE_REPORT, marked_own
from simstart import describe, detach, processes_of, run, standin_build

# What scripts/test takes for a report (its UBSAN_REPORT).
COUNTED = re.compile(r"^.*: runtime error: .*", re.M)

# name, the shell lines of its first start (and of each start that dies),
# how many of its starts exit 3 before one lives on, the shell lines of a
# child it leaves running when it lives on (None: none), the lines its
# stop must tell (regular expressions), how many reports it counts.
CASES = [
    # A report the program recovers from: the daemon lives on.
    ("survivor", f"echo reading zones; {WRITE_REPORT}", 0, None,
     [r"^sim: survivor: " + re.escape(REPORT) + "\n" + re.escape(STACK)
      + "$"], 1),
    # A report that ends the program (-fno-sanitize-recover): named once,
    # and shown among the death's last lines without being counted again.
    ("reporter-dies", f"echo reading zones; {WRITE_REPORT}", 1, None,
     [r"^sim: reporter-dies: " + re.escape(REPORT) + "$",
      r"^sim: reporter-dies \(pid \d+\) exited with status 3; restarting "
      r"in 100 ms; its last lines:\nsim:   \| reading zones\n"
      r"sim:   \| /src/zones\.cpp:41:17: runtime error \(named above\): "
      r"signed integer overflow: .*\n"
      r"sim: reporter-dies restarted \(pid \d+\)$"], 1),
    # A plain death: its last lines, not the empty one, the control
    # characters escaped.
    ("dies-once", "seq 1 7; printf 'lost\\033[2Jits zones\\n\\n'", 1,
     None,
     [r"^sim: dies-once \(pid \d+\) exited with status 3; restarting in "
      r"100 ms; its last lines:\nsim:   \| 4\nsim:   \| 5\nsim:   \| 6\n"
      r"sim:   \| 7\nsim:   \| lost\\x1b\[2Jits zones\n"
      r"sim: dies-once restarted \(pid \d+\)$"], 0),
    # The same last lines at the next death are not shown again.
    ("dies-twice", "echo no zones", 2, None,
     [r"^sim: dies-twice \(pid \d+\) exited with status 3; restarting in "
      r"100 ms; its last lines:\nsim:   \| no zones\n"
      r"sim: dies-twice restarted \(pid \d+\)\n"
      r"sim: dies-twice \(pid \d+\) exited with status 3; restarting in "
      r"100 ms; its last lines:\nsim:   \(the same as before its last "
      r"death\)\nsim: dies-twice restarted \(pid \d+\)$"], 0),
    # A child that writes a report when SIGTERM ends it, after its daemon
    # was signalled: told all the same.
    ("child-reports", "echo starting its script", 0,
     f"trap '{WRITE_REPORT}; exit 0' TERM; while :; do sleep 0.1; done",
     [r"^sim: child-reports: " + re.escape(REPORT) + "\n"
      + re.escape(STACK) + "$"], 1),
    # A child that takes no notice of SIGTERM: SIGKILL ends it.
    ("child-stays", "echo starting its script", 0,
     "trap '' TERM; while :; do sleep 0.1; done", [], 0),
]


def registration(work, name, lines, deaths, child):
    """The registration of one daemon of the test: its first `deaths`
    starts run `lines` and exit 3; the next one runs them too when it is
    the first, starts `child` in the background (NAME.child then holds
    its pid), and lives on."""
    count = os.path.join(work, name + ".starts")
    script = (f"n=$(cat {count} 2>/dev/null || echo 0); "
              f"echo $((n + 1)) >{count}; "
              f"if [ $n -lt {deaths} ] || [ $n -eq 0 ]; then {lines}; fi; "
              f"if [ $n -lt {deaths} ]; then exit 3; fi; ")
    if child:
        script += f"( {child} ) & echo $! >{work}/{name}.child; "
    script += "exec sleep 600"
    return {"command": ["/bin/sh", "-c", script],
            "env": REPORT_ENV}


def wait_for_daemons(work, timeout=60):
    """Waits until every daemon of the test was started again after each
    of its deaths and started its child."""
    deadline = time.monotonic() + timeout
    for name, _, deaths, child, _, _ in CASES:
        log = os.path.join(work, "sim", "logs", name + ".log")
        while time.monotonic() < deadline:
            with open(log) as f:
                restarted = f.read().count(f"--- sim: {name} restarted")
            if restarted >= deaths and (
                    not child or os.path.exists(
                        os.path.join(work, name + ".child"))):
                break
            time.sleep(0.1)


def main():
    failures = []
    work = tempfile.mkdtemp(prefix="tarnel-findings.")
    try:
        extra = os.path.join(work, "registrations")
        os.makedirs(extra)
        for name, lines, deaths, child, _, _ in CASES:
            with open(os.path.join(extra, name + ".json"), "w") as f:
                json.dump(registration(work, name, lines, deaths, child), f)
        sim = os.path.join(work, "sim")
        r = detach(sim, [extra], build_dir=standin_build(work))
        print(r.stdout, flush=True)
        if r.returncode != 0:
            return [f"sim/run --detach exited {r.returncode}"]
        wait_for_daemons(work)
        # Captured here: the reports of this test are its own.
        r = subprocess.run([run, "--stop", sim], capture_output=True,
                           text=True, timeout=180)
        told = r.stderr
        print(f"--- sim/run --stop: exit {r.returncode}\n{r.stdout}"
              + marked_own(told), flush=True)
        if r.returncode != 0 or not r.stdout.endswith("sim: stopped "
                                                      f"({sim})\n"):
            failures.append(f"sim/run --stop exited {r.returncode}: "
                            f"{r.stdout!r}")
        # Each daemon's whole process group went before the logs were
        # read.
        left = processes_of(work, besides=(os.getpid(),))
        if left:
            failures.append(f"{len(left)} processes of the simulation left "
                            "after --stop:\n" + describe(left))

        def check(case, failures):
            name, _, _, _, wanted, reports = case
            for pattern in wanted:
                if not re.search(pattern, told, re.M):
                    failures.append(f"{name}: nothing like {pattern!r} in "
                                    "what --stop told")
            counted = [line for line in COUNTED.findall(told)
                       if line.startswith(f"sim: {name}")]
            if len(counted) != reports:
                failures.append(f"{name}: {len(counted)} report lines "
                                f"counted, not {reports}: {counted}")

        failures += check_all(CASES, check)
        counted = len(COUNTED.findall(told))
        if counted != sum(case[5] for case in CASES):
            failures.append(f"--stop told {counted} report lines in all, "
                            f"not {sum(case[5] for case in CASES)}")
        for quiet in ("dbus-daemon", "platform-standin"):
            if f"sim: {quiet}" in told:
                failures.append(f"--stop told of {quiet}, which neither "
                                "reported nor died")
    finally:
        subprocess.run([run, "--stop", os.path.join(work, "sim")],
                       capture_output=True, timeout=180)
        for pid in processes_of(work, besides=(os.getpid(),)):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(work, ignore_errors=True)
    return failures


if __name__ == "__main__":
    finish(main())
