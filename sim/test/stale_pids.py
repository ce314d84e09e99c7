#!/usr/bin/env python3
"""`sim/run --stop` and `--status` signal a pid of sim.pid or state.json
only while it is still the process the simulation started: after a hard
end the files stay, and their pids may belong to other processes by then.
Each case plants the files of such a simulation naming a live process of
this test (a `sleep`), with or without that process's own start, runs the
command and checks whether the process is still there."""

import json
import os
import subprocess
import sys

from outcome import check_all, finish
from simstart import build, run, stop, top, work_and_live_process

sys.path.insert(0, os.path.join(top, "sim"))
from supervisor.identity import start_of  # noqa: E402

# command, sim.pid, the supervisor and the one service of state.json
# (pid, start), whether sim.ready is there, whether the sleep lives on.
# "sleep": its pid; "own": its start; "other": the start of another
# process (this test); "gone": a pid and start of a process that ended.
# A sim.pid of a pid alone is one written before starts were recorded.
CASES = [
    ("--stop", "sleep", None, None, False, True),
    ("--stop", "sleep other", None, None, False, True),
    ("--stop", "gone", None, ("sleep", "other"), False, True),
    ("--stop", "gone", None, ("sleep", None), False, True),
    ("--status", None, ("sleep", "other"), ("sleep", "other"), True, True),
    ("--status", None, ("sleep", None), ("gone", "gone"), True, True),
    # Its own process: a supervisor killed hard leaves its children.
    ("--stop", "gone", None, ("sleep", "own"), False, False),
]


def ended_process():
    p = subprocess.Popen(["true"])
    start = start_of(p.pid) or "-"
    p.wait()
    return p.pid, start


def plant(work, case, sleep):
    _, pidfile, supervisor, service, ready, _ = case
    gone_pid, gone_start = ended_process()
    pids = {"sleep": sleep.pid, "gone": gone_pid}
    starts = {"own": start_of(sleep.pid), "other": start_of(os.getpid()),
              "gone": gone_start, None: None}

    def named(pair):
        return pids[pair[0]], starts[pair[1]]

    if pidfile:
        words = pidfile.split()
        text = " ".join([str(pids[words[0]])] + [starts[w] for w in words[1:]])
        with open(os.path.join(work, "sim.pid"), "w") as f:
            f.write(text + "\n")
    state = {"supervisor": gone_pid, "supervisorStart": gone_start,
             "answered": [], "root": os.path.join(work, "root"),
             "address": "unix:path=" + os.path.join(work, "no-bus"),
             "build": build, "logs": os.path.join(work, "logs"),
             "hardware": "not built", "services": []}
    if supervisor:
        state["supervisor"], state["supervisorStart"] = named(supervisor)
    if service:
        pid, start = named(service)
        state["services"].append(
            {"name": "exampled", "pid": pid, "start": start,
             "state": "running", "restarts": 0, "lastExit": None,
             "failure": None, "busNames": ["xyz.openbmc_project.Example"]})
    with open(os.path.join(work, "state.json"), "w") as f:
        json.dump(state, f)
    if ready:
        open(os.path.join(work, "sim.ready"), "w").close()


def check(case, failures):
    command, pidfile, supervisor, service, _, lives = case
    label = (f"{command} with sim.pid {pidfile!r}, supervisor {supervisor}, "
             f"service {service}")
    with work_and_live_process("tarnel-stale.") as (work, sleep):
        plant(work, case, sleep)
        if command == "--stop":
            r = stop(work)
        else:
            r = subprocess.run([run, "--status", work, "--build-dir", build],
                               capture_output=True, text=True, timeout=120)
        print(f"--- {label}: exit {r.returncode}\n{r.stdout}{r.stderr or ''}",
              flush=True)
        if r.returncode != 0:
            failures.append(f"{label}: exited {r.returncode}")
        alive = sleep.poll() is None
        if alive != lives:
            failures.append(f"{label}: the sleep "
                            + ("was killed" if lives else "was left running")
                            + f" ({sleep.returncode})")
        if command == "--status" and "exampled  exited (status unknown)" \
                not in r.stdout:
            failures.append(f"{label}: the service of another process is "
                            "not shown as ended")


if __name__ == "__main__":
    finish(check_all(CASES, check))
