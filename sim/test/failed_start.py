#!/usr/bin/env python3
"""A daemon that cannot start fails its case alone, with the start's
reason: a daemon's test program runs two of its cases (as a child, its
result read here) on this build, but for the daemon's program, which fails
at its first start and is the real one after. The first case fails naming
why the start failed and stops there (that is its one failure), the
second passes, and the program ends by itself (it does not go on through a
client it never got)."""

import os
import shutil
import subprocess
import tempfile

from outcome import check_all, finish
from simstart import build

REASON = "cannot read its configuration: No such file or directory"
# The daemon's program: fails at its first start, saying why, then is the
# real one. A folder beside it marks the first start (mkdir is atomic).
FAILS_FIRST = f"""#!/bin/sh
if mkdir "$0.failed" 2>/dev/null; then
    echo "{REASON}" >&2
    exit 1
fi
exec {{real}} "$@"
"""

# test program, daemon program, its bus name, the two cases run (in the
# order the program declares them: the first meets the failing start).
CASES = [
    ("daemons/thermwatchd/test/thermwatchd_timer_test",
     "daemons/thermwatchd/thermwatchd",
     "xyz.openbmc_project.tarnel.thermwatchd",
     ["Thermwatchd.TimerErrorsAreCountedIntoTheExitStatus",
      "Thermwatchd.StopTimerThenSigtermExitsWithOne"]),
    ("daemons/shellsessd/test/shellsessd_table_test",
     "daemons/shellsessd/shellsessd",
     "xyz.openbmc_project.tarnel.shellsessd",
     ["Shellsessd.MissingUtmpIsCreatedEmpty",
      "Shellsessd.WritesToUtmpAreFollowed"]),
    ("daemons/powerunitd/test/powerunitd_daemon",
     "daemons/powerunitd/powerunitd",
     "xyz.openbmc.PSU.Manager",
     ["PsuDaemonTest.GetIndexAnswersTheIndexOrInvalidArgs",
      "PsuDaemonTest.FirstStartCreatesTheRuntimeFile"]),
    ("daemons/dbhubd/test/dbhubd_methods_test",
     "daemons/dbhubd/dbhubd",
     "xyz.openbmc_project.data_center",
     ["DbhubTest.InterfaceHasTheEightMethodsWithTheirSignatures",
      "DbhubTest.FirstStartCreatesTheHardwareTablesInFileAndMirror"]),
    # Its peers start first, then arrayd itself.
    ("daemons/arrayd/test/arrayd_test",
     "daemons/arrayd/arrayd",
     "xyz.openbmc_project.arrayd",
     ["ArraydTest.DetectsTheCardAndFillsEveryTable",
      "ArraydTest.KeptFilesAreReplacedWholeAndFlagsWrittenInPlace"]),
    ("daemons/svcwatchd/test/svcwatchd_test",
     "daemons/svcwatchd/svcwatchd",
     "xyz.openbmc.monitor",
     ["Svcwatchd.AUnitDownForFiveChecksIsRestartedOnceWithItsEvent",
      "Svcwatchd.ARunningSignalEndsTheWatchAndClearsTheCount"]),
]


def failures_of(output, case):
    """The failures gtest reported inside `case` (its lines "file:line:
    Failure")."""
    begin = output.find(f"[ RUN      ] {case}\n")
    end = output.find(f"[  FAILED  ] {case} (", begin)
    if begin < 0 or end < 0:
        return -1
    return output.count(": Failure\n", begin, end)


def overlay(folder, program, script):
    """A build dir made in `folder` that is this build (its entries linked)
    but for `program` (relative), which is `script`. Its path."""
    fake = os.path.join(folder, "build")
    os.makedirs(fake)
    parts = program.split("/")
    real, made = os.path.abspath(build), fake
    for depth, part in enumerate(parts):
        for entry in os.listdir(real):
            if entry != part:
                os.symlink(os.path.join(real, entry),
                           os.path.join(made, entry))
        real, made = os.path.join(real, part), os.path.join(made, part)
        if depth < len(parts) - 1:
            os.mkdir(made)
    with open(made, "w") as f:
        f.write(script)
    os.chmod(made, 0o755)
    return fake


def check(case, failures):
    test, program, bus_name, (first, second) = case
    folder = tempfile.mkdtemp(prefix="tarnel-failed-start.")
    try:
        fake = overlay(folder, program, FAILS_FIRST.format(
            real=os.path.join(os.path.abspath(build), program)))
        # The program's own run: no shard of meson's, this build but for
        # the daemon.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("GTEST_")}
        env["TARNEL_BUILD_DIR"] = fake
        r = subprocess.run([os.path.join(build, test),
                            f"--gtest_filter={first}:{second}"],
                           env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=600)
        print(f"--- {test}: exit {r.returncode}\n{r.stdout}", flush=True)
        name = os.path.basename(test)
        if r.returncode != 1:
            failures.append(f"{name} exited {r.returncode}, not 1 (one case "
                            "failed, the program ended by itself)")
        wanted = [f"[  FAILED  ] {first} (", f"[       OK ] {second} (",
                  "[  PASSED  ] 1 test.", "1 FAILED TEST",
                  f"exited with status 1 before it took {bus_name}", REASON]
        for text in wanted:
            if text not in r.stdout:
                failures.append(f"{name}: nothing like {text!r} in its "
                                "output")
        # The case stopped at the start: nothing after it ran to fail too.
        count = failures_of(r.stdout, first)
        if count != 1:
            failures.append(f"{name}: {first} reported {count} failures, "
                            "not 1 (the start's)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    finish(check_all(CASES, check))
