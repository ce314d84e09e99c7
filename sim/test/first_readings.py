#!/usr/bin/env python3
"""The start-up's wait for every daemon's first reading: it ends when each
running daemon's status script run with --ready says so, names the ones
still without one when its time is up (with what they lack), and waits for
no daemon that stopped running. A status line's --ready tells what is
missing and exits 1 while its daemon cannot be read. Each daemon here is a
`sleep` (or `false`) behind a status script of the test."""

import os
import shutil
import subprocess
import sys
import tempfile

from outcome import finish
from simstart import build, top

sys.path.insert(0, os.path.join(top, "sim"))
from simbmc import first_readings_line  # noqa: E402
from supervisor.simulator import Simulator  # noqa: E402

# name, program, its status script's body (run with --ready; `asked`
# holds how often it was asked before).
DAEMONS = [
    ("ready", ["sleep", "600"], "sys.exit(0)"),
    ("second-time", ["sleep", "600"],
     "print('asked once'); sys.exit(0 if asked >= 1 else 1)"),
    ("never", ["sleep", "600"], "print('no PSU found yet'); sys.exit(1)"),
    # Exits at once and hits its start limit: nothing to wait for.
    ("gone", ["false"], "print('not there'); sys.exit(1)"),
]
SCRIPT = """import os, sys
count = os.path.join({work!r}, {name!r} + ".asked")
asked = os.path.getsize(count) if os.path.exists(count) else 0
with open(count, "a") as f:
    f.write("x")
{body}
"""


def check_wait(work, failures):
    sim = Simulator(top, build, work)
    os.makedirs(sim.logs)
    try:
        for name, argv, body in DAEMONS:
            script = os.path.join(work, name + ".py")
            with open(script, "w") as f:
                f.write(SCRIPT.format(work=work, name=name, body=body))
            svc = sim.add_service(name, argv, dict(os.environ),
                                  restart=(0.1, 1, 3600))
            svc.reading = {"status": script, "env": {}}
            svc.start()
        missing = sim.wait_first_readings(3)
    finally:
        sim.stop()
    if missing != {"never": "no PSU found yet"}:
        failures.append(f"still missing after the wait: {missing}, not "
                        "never's reason alone")
    asked = os.path.join(work, "second-time.asked")
    if not os.path.exists(asked) or os.path.getsize(asked) < 2:
        failures.append("a daemon not ready at the first ask was not asked "
                        "again")
    line = first_readings_line(missing, 3.0)
    if line != ("first readings: none within 90 s from never "
                "(no PSU found yet)"):
        failures.append(f"the status line of a missing reading: {line!r}")
    line = first_readings_line({}, 2.04)
    if line != "first readings: every daemon's is in (2.0 s after the start)":
        failures.append(f"the status line of every reading in: {line!r}")


def check_unreadable(work, failures):
    """A real status line with --ready and no bus to read: not ready."""
    env = dict(os.environ)
    env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={work}/no-bus"
    for name in ("powerunitd", "histrecd", "arrayd", "fanmoded"):
        r = subprocess.run(
            [sys.executable, "-B", os.path.join(top, "sim", "status",
                                                name + ".py"), "--ready"],
            env=env, capture_output=True, text=True, timeout=60)
        if r.returncode != 1 or not r.stdout.startswith("unavailable: "):
            failures.append(f"{name}.py --ready without a bus: exit "
                            f"{r.returncode}, {r.stdout!r}")


def main():
    failures = []
    work = tempfile.mkdtemp(prefix="tarnel-first-readings.")
    try:
        check_wait(work, failures)
        check_unreadable(work, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures


if __name__ == "__main__":
    finish(main())
