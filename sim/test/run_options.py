#!/usr/bin/env python3
"""sim/run's options are checked before anything is installed or built: a
help prints the usage naming every option and exits 0, a wrong option or
a missing value, or two modes at once (`--detach A --stop B`), exits 2
with the usage. Each case names a regular file as
the build dir, where a configuration or a build would fail at once, and a
work dir where a simulation would leave its files."""

import os
import shutil
import subprocess
import tempfile

from outcome import finish
from simstart import run

OPTIONS = ["--detach DIR", "--status DIR", "--stop DIR", "--no-build",
           "--build-dir DIR", "-j N", "--jobs N", "--keep",
           "--add-daemons DIR", "--owner PID", "-h, --help"]

# arguments ({work}: the work dir), exit status, text of the first line
# of standard error (None: nothing on standard error).
CASES = [
    (["--help"], 0, None),
    (["-h"], 0, None),
    (["--detach", "{work}", "-j", "2", "--help"], 0, None),
    (["--no-build", "--help", "--bogus"], 0, None),
    (["--bogus"], 2, "sim/run: unknown option '--bogus'"),
    (["--detach", "{work}", "--no-build", "-x"], 2,
     "sim/run: unknown option '-x'"),
    (["{work}"], 2, "sim/run: unexpected argument '{work}'"),
    (["--detach"], 2, "sim/run: --detach needs a value"),
    (["--add-daemons", "--keep"], 2, "sim/run: --add-daemons needs a value"),
    (["--stop="], 2, "sim/run: --stop needs a value"),
    (["--keep=yes"], 2, "sim/run: --keep takes no value"),
    (["--owner", "me"], 2, "sim/run: --owner takes a process id, not 'me'"),
    # One mode at a time: the second is never taken for the first.
    (["--detach", "{work}", "--stop", "{work}"], 2,
     "sim/run: --detach and --stop: one of --detach, --status and --stop "
     "at a time"),
    (["--status={work}", "--no-build", "--detach", "{work}"], 2,
     "sim/run: --status and --detach: one of --detach, --status and --stop "
     "at a time"),
    (["--stop", "{work}", "--stop", "{work}"], 2,
     "sim/run: --stop given twice"),
    # The job count in the words scripts/test takes too.
    (["-j", "0"], 2,
     "sim/run: the job count must be a positive number, not '0'"),
    (["-j0"], 2, "sim/run: the job count must be a positive number, not '0'"),
    (["--jobs", "0"], 2,
     "sim/run: the job count must be a positive number, not '0'"),
    (["--jobs=0"], 2,
     "sim/run: the job count must be a positive number, not '0'"),
]


def check(case, work, not_a_dir, failures):
    args, status, error = case
    args = [a.replace("{work}", work) for a in args]
    r = subprocess.run([run, "--build-dir", not_a_dir] + args,
                       capture_output=True, text=True, timeout=120)
    label = f"sim/run {' '.join(args)}"
    print(f"--- {label}: exit {r.returncode}\n{r.stdout}{r.stderr}",
          flush=True)
    if r.returncode != status:
        failures.append(f"{label} exited {r.returncode}, not {status}")
    usage = r.stdout if status == 0 else r.stderr
    if not usage.startswith("usage: sim/run") and \
            "\nusage: sim/run" not in usage:
        failures.append(f"{label} prints no usage")
    for option in OPTIONS:
        if option not in usage:
            failures.append(f"{label}: the usage leaves out {option!r}")
    first = r.stderr.splitlines()[0] if r.stderr else None
    if error is not None and first != error.replace("{work}", work):
        failures.append(f"{label}: error {first!r}, not {error!r}")
    if error is None and r.stderr:
        failures.append(f"{label} wrote to standard error")
    if "sim: configuring" in r.stdout or "sim: building" in r.stdout:
        failures.append(f"{label} went on to build")
    if os.listdir(work):
        failures.append(f"{label} left {os.listdir(work)} in the work dir")


def main():
    failures = []
    work = tempfile.mkdtemp(prefix="tarnel-options.")
    try:
        not_a_dir = os.path.join(work, "not-a-dir")
        open(not_a_dir, "w").close()
        sim = os.path.join(work, "sim")
        os.makedirs(sim)
        for case in CASES:
            check(case, sim, not_a_dir, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures


if __name__ == "__main__":
    finish(main())
