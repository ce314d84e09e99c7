#!/usr/bin/env python3
"""`sim/run --detach DIR` into a folder that is not free to start afresh
in: files of the simulation's names that no simulation marked as its own,
or a simulation whose supervisor still runs there. Each case exits 1 with
its reason before anything is started, and every file in the folder stays
as it was. (A folder a simulation used before is started afresh: the
smoke test.)"""

import os
import subprocess
import sys

from outcome import check_all, finish
from simstart import build, run, top, work_and_live_process

sys.path.insert(0, os.path.join(top, "sim"))
from supervisor.identity import start_of  # noqa: E402

MARK = "sim.workdir"

# what, the files planted (name -> text; "{sleep}": the pid and start of a
# live process of this test), the first words of the error.
CASES = [
    ("a root and logs of no simulation",
     {"root/etc/passwd": "mine\n", "logs/notes.log": "mine\n"},
     "holds root, logs of no simulation"),
    ("a sim.log of no simulation", {"sim.log": "mine\n"},
     "holds sim.log of no simulation"),
    ("a simulation whose supervisor is still starting",
     {MARK: "", "sim.pid": "{sleep}\n", "root/var/lib/record": "kept\n"},
     "already holds a running simulation"),
]


def plant(work, files, sleep):
    for name, text in files.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text.replace("{sleep}",
                                 f"{sleep.pid} {start_of(sleep.pid)}"))


def contents(work):
    found = {}
    for folder, _, names in os.walk(work):
        for name in names:
            path = os.path.join(folder, name)
            with open(path) as f:
                found[os.path.relpath(path, work)] = f.read()
    return found


def check(case, failures):
    what, files, error = case
    with work_and_live_process("tarnel-used.") as (work, sleep):
        plant(work, files, sleep)
        before = contents(work)
        r = subprocess.run([run, "--detach", work, "--no-build",
                            "--build-dir", build],
                           capture_output=True, text=True, timeout=120)
        print(f"--- {what}: exit {r.returncode}\n{r.stdout}{r.stderr}",
              flush=True)
        if r.returncode != 1:
            failures.append(f"{what}: exited {r.returncode}, not 1")
        if error not in r.stdout + r.stderr:
            failures.append(f"{what}: no {error!r} in its output")
        after = contents(work)
        changed = sorted(n for n in before.keys() | after.keys()
                         if before.get(n) != after.get(n))
        if changed:
            failures.append(f"{what}: the folder changed: {changed[:5]}")
        if sleep.poll() is not None:
            failures.append(f"{what}: the running process was stopped")

if __name__ == "__main__":
    finish(check_all(CASES, check))
