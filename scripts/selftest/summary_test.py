#!/usr/bin/env python3
"""scripts/test's closing line counts the tests of its own run, a run that
ran no test says so and fails, and a help is no run. Each case runs the
script on a build dir of a small project (two tests: one passes, one
fails), so nothing of the tree is built again; the cases run in order, so
the one that runs nothing finds the log of the run before."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

top = os.environ.get("TARNEL_SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", ".."))
script = os.path.join(top, "scripts", "test")
sys.path.insert(0, os.path.join(top, "sim", "test"))
from outcome import finish  # noqa: E402

PROJECT = """project('scripts-test-fixture')
test('passes', find_program('true'))
test('fails', find_program('false'))
"""

# arguments, build dir ("fixture", or "file": a regular file, where any
# setup or build fails at once), exit status, closing line (None: no such
# line at all), texts the output holds.
CASES = [
    (["passes", "fails"], "fixture", 1, "1 passed, 1 failed", []),
    (["no-such-test"], "fixture", 1, "0 passed, 1 failed", ["no test ran"]),
    (["--help"], "file", 0, None,
     ["usage: scripts/test", "-j N", "JOBS", "BUILD_DIR", "SANITIZE=1"]),
    (["-j", "2", "passes", "-h"], "file", 0, None, ["usage: scripts/test"]),
]
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed")


def make_fixture(work):
    source = os.path.join(work, "project")
    os.makedirs(source)
    with open(os.path.join(source, "meson.build"), "w") as f:
        f.write(PROJECT)
    build = os.path.join(work, "build")
    subprocess.run(["meson", "setup", build, source], check=True,
                   capture_output=True, timeout=120)
    not_a_dir = os.path.join(work, "not-a-dir")
    open(not_a_dir, "w").close()
    return {"fixture": build, "file": not_a_dir}


def expected_line(line, output):
    """The closing line, one more failure when the tree's own layout check
    failed in this run."""
    if line is None or "format check failed" not in output:
        return line
    passed, failed = SUMMARY.match(line).groups()
    return f"{passed} passed, {int(failed) + 1} failed"


def check(case, builds, failures):
    args, build, status, line, texts = case
    env = {k: v for k, v in os.environ.items()
           if k not in ("SANITIZE", "JOBS")}
    env["BUILD_DIR"] = builds[build]
    env["JOBS"] = "1"
    r = subprocess.run([script] + args, env=env, capture_output=True,
                       text=True, timeout=240)
    output = r.stdout + r.stderr
    label = f"scripts/test {' '.join(args)}"
    print(f"--- {label}: exit {r.returncode}\n{output}", flush=True)
    summaries = [s for s in r.stdout.splitlines() if SUMMARY.match(s)]
    want = expected_line(line, output)
    if want is None and summaries:
        failures.append(f"{label} printed a summary: {summaries}")
    if want is not None and summaries != [want]:
        failures.append(f"{label}: summary {summaries}, not [{want!r}]")
    if want is not None and r.stdout.splitlines()[-1:] != [want]:
        failures.append(f"{label} does not end with {want!r}")
    wanted_status = 1 if want != line else status
    if (r.returncode == 0) != (wanted_status == 0):
        failures.append(f"{label} exited {r.returncode}, not {wanted_status}")
    for text in texts:
        if text not in output:
            failures.append(f"{label}: no {text!r} in its output")


def main():
    failures = []
    work = tempfile.mkdtemp(prefix="tarnel-scripts-test.")
    try:
        builds = make_fixture(work)
        for case in CASES:
            check(case, builds, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures


if __name__ == "__main__":
    finish(main())
