#!/usr/bin/env python3
"""The simulated BMC dies with the test that started it: a starter starts it
the way the smoke test does, then the starter (as meson kills a test that
ran out of time) or the supervisor is killed with SIGKILL, and no process
of the simulation is left; when the starter was killed, its temporary work
folder is gone too."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from outcome import finish
from simstart import detach, stop

DEADLINE = 120


def processes_of(work, besides=()):
    """The processes whose command line or environment names `work`."""
    needle = work.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in besides:
            continue
        for part in ("cmdline", "environ"):
            try:
                with open(f"/proc/{entry}/{part}", "rb") as f:
                    if needle in f.read():
                        found.append(int(entry))
                        break
            except OSError:
                pass
    return found


def describe(pids):
    lines = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                lines.append(f"{pid}: " +
                             f.read().replace(b"\0", b" ").decode(
                                 errors="replace"))
        except OSError:
            lines.append(f"{pid}: gone")
    return "\n".join(lines)


def starter(work):
    """Starts the simulation, says so, and waits to be killed."""
    r = detach(work)
    print(r.stdout, r.stderr, file=sys.stderr, flush=True)
    print("started" if r.returncode == 0 else f"failed {r.returncode}",
          flush=True)
    while True:
        signal.pause()


def supervisor_of(work):
    with open(os.path.join(work, "sim.pid")) as f:
        return int(f.read().split()[0])


def one_case(victim):
    """Starts a simulation, kills `victim` ("starter" or "supervisor") and
    waits for the simulation to be gone; a failure text, or None."""
    work = tempfile.mkdtemp(prefix="tarnel-owner.")
    child = subprocess.Popen(
        [sys.executable, "-B", os.path.abspath(__file__), "--starter", work],
        stdout=subprocess.PIPE, text=True)
    try:
        said = child.stdout.readline().strip()
        if said != "started":
            return f"the simulation did not start ({said!r})"
        running = processes_of(work, besides=(os.getpid(), child.pid))
        print(f"{len(running)} processes of the simulation:\n"
              + describe(running), flush=True)
        pid = child.pid if victim == "starter" else supervisor_of(work)
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + DEADLINE
        left = processes_of(work, besides=(os.getpid(), child.pid))
        while left and time.monotonic() < deadline:
            time.sleep(0.1)
            left = processes_of(work, besides=(os.getpid(), child.pid))
        if left:
            return (f"{len(left)} processes left {DEADLINE} s after the "
                    f"{victim} was killed:\n" + describe(left))
        # The supervisor saw its owner end: it stopped and removed its work
        # folder, which holds nothing else (a supervisor killed hard cannot).
        if victim == "starter" and os.path.exists(work):
            return (f"the work folder is left after the starter was killed: "
                    f"{sorted(os.listdir(work))}")
        return None
    finally:
        child.kill()
        child.wait()
        if processes_of(work, besides=(os.getpid(),)):
            print(stop(work).stdout, flush=True)
        for pid in processes_of(work, besides=(os.getpid(),)):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(work, ignore_errors=True)


def main():
    failures = []
    for victim in ("starter", "supervisor"):
        print(f"--- killing the {victim}", flush=True)
        problem = one_case(victim)
        if problem:
            failures.append(f"killing the {victim}: {problem}")
    return failures


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--starter":
        starter(sys.argv[2])
    finish(main())
