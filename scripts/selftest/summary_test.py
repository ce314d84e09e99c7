#!/usr/bin/env python3
"""scripts/test's closing line counts the tests of its own run, skipped
ones apart, from the log meson writes for the words given (`--setup`,
`--logbase`), a run that ran no test says so and fails, a failed setup
shows why, a help is no run, a list builds nothing and has no closing
line, and words that neither the script nor meson test takes (a job count
below 1 among them) are refused before anything is built, while meson
test's options, `--` and `-j N` anywhere go through; a test name that
matches no test of the run, however it is written, a suite no test is
in, and suites that leave no test to run, are refused too, once a build
dir not set up yet is set up; a UBSan report in a test's output
fails the run, as does one of a daemon of the simulated BMC
a test started, counted once when the test ended without stopping it,
and also when meson ended the test at its timeout before it was told.
Each case runs the script on a build dir of a small project (a test that
passes, one that fails, GoogleTest cases that skip, a test meson skips, a
step that every build runs and counts, a program with undefined
behaviour, a test that starts the simulated BMC with a daemon that
reports, once stopped, once left running, once until its timeout), so
nothing of the tree is built again; the cases run in order, so the one
that runs nothing (`--repeat=0`) finds the log of the run before."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import types

top = os.environ.get("TARNEL_SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", ".."))
script = os.path.join(top, "scripts", "test")
sys.path.insert(0, os.path.join(top, "sim", "test"))
from meson_project import set_up  # noqa: E402
from outcome import finish  # noqa: E402

# The fixture's test setup 'wrapped' has a wrapper of its own, as the
# tree's default setup has.
PROJECT = """project('scripts-test-fixture', 'cpp')
custom_target('count-builds', output: 'count-builds',
              command: ['sh', '-c', 'echo built >>builds.log && touch "$0"',
                        '@OUTPUT@'],
              build_always_stale: true, build_by_default: true)
test('passes', find_program('true'))
test('fails', find_program('false'))
test('meson-skips', find_program('sh'), args: ['-c', 'exit 77'])
cases = executable('cases', 'cases.cpp',
                   dependencies: dependency('gtest', main: true))
test('all-skipped', cases, env: {'GTEST_FILTER': 'Fixture.Skips*'})
test('one-skipped', cases)
add_test_setup('testbench', env: {'FIXTURE_SETUP': '1'})
add_test_setup('wrapped', exe_wrapper: [find_program('env')])
test('undefined', executable('undefined', 'undefined.cpp'))
test('sim-daemon', find_program('python3'),
     args: ['-B', files('sim_daemon.py')])
test('sim-timeout', find_program('python3'),
     args: ['-B', files('sim_daemon.py'), 'until-killed'], timeout: 30)
test('sim-left-running', find_program('python3'),
     args: ['-B', files('sim_daemon.py'), 'left-running'])
"""
CASES_SOURCE = """#include <gtest/gtest.h>
TEST(Fixture, Passes) {}
TEST(Fixture, Skips) { GTEST_SKIP() << "not here"; }
TEST(Fixture, SkipsToo) { GTEST_SKIP() << "nor here"; }
"""
# Undefined behaviour UBSan reports and lets the program go on from: the
# program exits 0.
UNDEFINED_SOURCE = """#include <climits>
#include <cstdio>
int main(int argc, char**) {
  int sum = INT_MAX;
  sum += argc;
  std::printf("%d\\n", sum);
  return 0;
}
"""
# A test that starts the simulated BMC, on a build of the tree's platform
# stand-in only, with one daemon of its own: it writes a UBSan report line
# as the runtime does and lives on; the test stops it all and passes.
# With "until-killed" it waits instead until meson ends it at its timeout,
# with one more daemon, which takes a second to end (so the simulation
# tells after meson has stopped reading the test); with "left-running" it
# ends without the stop (as a crash does); both in a folder of the build,
# as the test cannot remove it.
SIM_DAEMON_SOURCE = """import json, os, shutil, sys, tempfile, time
sys.path.insert(0, os.path.join(os.environ["TARNEL_SOURCE_DIR"], "sim",
                                "test"))
from simstart import detach, standin_build, stop
REPORT = ("/src/zones.cpp:41:17: runtime error: signed integer overflow: "
          "2147483647 + 1 cannot be represented in type 'int'")
mode = sys.argv[1] if len(sys.argv) > 1 else ""
until_killed = mode == "until-killed"
work = tempfile.mkdtemp(prefix="scripts-test-sim.",
                        dir=os.getcwd() if mode else None)
try:
    extra = os.path.join(work, "registrations")
    os.makedirs(extra)
    with open(os.path.join(extra, "reporter.json"), "w") as f:
        json.dump({"command": ["/bin/sh", "-c",
                               'echo "$REPORT" >&2; exec sleep 600'],
                   "env": {"REPORT": REPORT}}, f)
    if until_killed:
        with open(os.path.join(extra, "slow.json"), "w") as f:
            json.dump({"command": ["/bin/sh", "-c",
                                   "trap 'sleep 1; exit 0' TERM; "
                                   "while :; do sleep 0.1; done"]}, f)
    sim = os.path.join(work, "sim")
    r = detach(sim, [extra], build_dir=standin_build(work))
    print(r.stdout)
    log = os.path.join(sim, "logs", "reporter.log")
    for _ in range(300):
        with open(log) as f:
            if REPORT in f.read():
                break
        time.sleep(0.1)
    if until_killed:
        print("waiting for the timeout", flush=True)
        while True:
            time.sleep(60)
    if mode != "left-running":
        stop(sim)
    sys.exit(r.returncode)
finally:
    if not mode:
        shutil.rmtree(work, ignore_errors=True)
"""
# A compiler that does not exist: the tree's own setup fails at once.
NO_COMPILER = "/nonexistent/c++-of-scripts-test"

# How the refusal of a test name that matches none ends.
LISTS = "(`scripts/test --list` lists them)"

# arguments, build dir ("fixture"; "asan": the fixture built with ASan and
# UBSan; "file": a regular file, where any setup or build fails at once;
# "fresh": a folder not set up yet), environment added, exit status,
# closing line (None: no such line at all), texts the output holds.
CASES = [
    (["passes", "fails"], "fixture", {}, 1, "1 passed, 1 failed", []),
    # A run of no test fails, though meson test leaves the log of the run
    # before.
    (["--repeat=0", "passes"], "fixture", {}, 1, "0 passed, 1 failed",
     ["no test ran"]),
    # A suite no test is in, or --suite and --no-suite that leave no test
    # to run, are refused before the build: meson test would build
    # everything, then run no test, or run the others without a word.
    (["--suite", "no-such-suite"], "fixture", {}, 2, None,
     ["scripts/test: no test is in the suite 'no-such-suite' (`scripts/test "
      "--list` lists the tests)\n", "usage: scripts/test"]),
    (["--suite", "scripts-test-fixture", "--no-suite", "no-such-suite",
      "--suite", "other-suite"], "fixture", {}, 2, None,
     ["scripts/test: no test is in the suites 'other-suite', "
      "'no-such-suite' (`scripts/test --list` lists the tests)\n"]),
    (["--suite", "scripts-test-fixture", "--no-suite",
      "scripts-test-fixture"], "fixture", {}, 2, None,
     ["scripts/test: --suite, --no-suite and the test setup leave no test "
      "to run\n"]),
    # A test name that matches no test of the run is refused before the
    # build, named, whatever else the words hold: meson test would run the
    # others and not say a word of it.
    (["no-such-test"], "fixture", {}, 2, None,
     [f"scripts/test: no test matches 'no-such-test' {LISTS}\n",
      "usage: scripts/test"]),
    (["passes", "no-such-test"], "fixture", {}, 2, None,
     [f"scripts/test: no test matches 'no-such-test' {LISTS}\n"]),
    (["--", "passes", "-h", "no-such-test"], "fixture", {}, 2, None,
     [f"scripts/test: no test matches '-h', 'no-such-test' {LISTS}\n"]),
    # As meson test matches them: PROJECT:NAME (the prefix is the project,
    # not a suite), :NAME.
    (["scripts-test-fixture:passes", ":fails"], "fixture", {}, 1,
     "1 passed, 1 failed", []),
    (["scripts-test-fixture:no-such-test", "other-project:passes", "passes"],
     "fixture", {}, 2, None,
     ["scripts/test: no test matches 'scripts-test-fixture:no-such-test', "
      f"'other-project:passes' {LISTS}\n"]),
    # A test --suite or --no-suite leaves out is no test of the run.
    (["--no-suite", "scripts-test-fixture", "passes", "no-such-test"],
     "fixture", {}, 2, None,
     [f"scripts/test: no test matches 'no-such-test' {LISTS}; no test of "
      "this run matches 'passes': --suite, --no-suite or the test setup "
      "leave it out\n"]),
    # A program whose every case skipped is a skipped test, one that also
    # passed a case is a pass; each skipped case is named.
    (["passes", "meson-skips", "all-skipped", "one-skipped"], "fixture", {},
     0, "2 passed, 0 failed, 2 skipped",
     ["skipped: all-skipped: Fixture.Skips\n",
      "skipped: all-skipped: Fixture.SkipsToo\n",
      "skipped: one-skipped: Fixture.Skips\n"]),
    # meson's own log says why the setup failed.
    (["passes"], "fresh", {"CXX": NO_COMPILER}, 1, "0 passed, 1 failed",
     ["meson setup failed; the end of ", "meson-log.txt:",
      f"Detecting compiler via: {NO_COMPILER} --version"]),
    (["passes"], "file", {}, 1, "0 passed, 1 failed",
     ["meson setup failed:", "is not a directory"]),
    # A lone wrong name in a dir not set up yet: set up (the tree, as the
    # dir is not the fixture's), nothing built, refused.
    (["no-such-test"], "fresh", {}, 2, None,
     [f"scripts/test: no test matches 'no-such-test' {LISTS}\n"]),
    # Set up for the tree (the dir is not the fixture's), nothing built,
    # and the words checked against that setup: the tree's default setup
    # has a wrapper of its own.
    (["--suite", "nosuch"], "fresh", {}, 2, None,
     ["scripts/test: no test is in the suite 'nosuch' (`scripts/test "
      "--list` lists the tests)\n"]),
    (["--setup", "nosuch", "passes"], "fresh", {}, 2, None,
     ["scripts/test: unknown test setup 'nosuch' (this build has "
      "'testbench')\n"]),
    (["--wrapper", "env", "passes"], "fresh", {}, 2, None,
     ["scripts/test: --wrapper: the test setup 'testbench' runs every test "
      "through a wrapper of its own, and meson test takes only one\n"]),
    (["--help"], "file", {}, 0, None,
     ["usage: scripts/test", "-j N, -jN, --jobs N, --jobs=N", "JOBS",
      "BUILD_DIR", "SANITIZE=1"]),
    (["-j", "2", "passes", "-h"], "file", {}, 0, None,
     ["usage: scripts/test"]),
    # What neither the script nor meson test takes is refused before the
    # build, with the reason and the usage.
    (["--hepl"], "fixture", {}, 2, None,
     ["scripts/test: unknown option '--hepl'\n", "usage: scripts/test"]),
    (["passes", "--suite", "scripts-test-fixture", "fails"], "fixture", {}, 2, None,
     ["scripts/test: unexpected argument 'fails'\n", "usage: scripts/test"]),
    (["passes", "--suite"], "fixture", {}, 2, None,
     ["scripts/test: argument --suite: expected one argument\n"]),
    (["passes", "-j", "0"], "fixture", {}, 2, None,
     ["scripts/test: the job count must be a positive number, not '0'\n",
      "usage: scripts/test"]),
    # -j N anywhere before a "--"; meson test's options with their values,
    # and after "--" every word is a test name.
    (["passes", "-j", "2", "fails"], "fixture", {}, 1, "1 passed, 1 failed",
     []),
    (["passes", "-j2"], "fixture", {}, 0, "1 passed, 0 failed", []),
    (["--suite", "scripts-test-fixture", "--num-processes", "2", "passes"],
     "fixture", {}, 0, "1 passed, 0 failed", []),
    (["--repeat=3", "--", "passes"], "fixture", {}, 0, "3 passed, 0 failed",
     []),
    (["--", "--hepl"], "fixture", {}, 2, None,
     [f"scripts/test: no test matches '--hepl' {LISTS}\n"]),
    (["--", "-h"], "fixture", {}, 2, None,
     [f"scripts/test: no test matches '-h' {LISTS}\n"]),
    # The job count in the words sim/run takes too.
    (["--jobs", "2", "passes"], "fixture", {}, 0, "1 passed, 0 failed", []),
    (["passes", "--jobs=0"], "fixture", {}, 2, None,
     ["scripts/test: the job count must be a positive number, not '0'\n"]),
    # The log meson writes is named after --logbase, then --wrapper or
    # --setup: the summary reads that one.
    (["--setup", "testbench", "passes"], "fixture", {}, 0,
     "1 passed, 0 failed", []),
    (["--setup=testbench", "passes", "fails"], "fixture", {}, 1,
     "1 passed, 1 failed", []),
    (["--logbase", "mine", "passes"], "fixture", {}, 0, "1 passed, 0 failed",
     []),
    (["--setup", "testbench", "--logbase", "mine", "passes"], "fixture", {},
     0, "1 passed, 0 failed", []),
    (["--wrapper", "env", "--setup", "testbench", "passes"], "fixture", {}, 0,
     "1 passed, 0 failed", []),
    # Words meson test would refuse only after the build, and a log it
    # would not write, are refused before it, with the reason.
    (["--logbase", "", "passes"], "fixture", {}, 2, None,
     ["scripts/test: --logbase needs a name: the closing line counts the "
      "log meson writes, and it writes none without one\n"]),
    (["--setup", "nosuch", "passes"], "fixture", {}, 2, None,
     ["scripts/test: unknown test setup 'nosuch' (this build has "
      "'testbench', 'wrapped')\n", "usage: scripts/test"]),
    (["--wrapper", "env", "--setup", "wrapped", "passes"], "fixture", {}, 2,
     None,
     ["scripts/test: --wrapper: the test setup 'wrapped' runs every test "
      "through a wrapper of its own, and meson test takes only one\n"]),
    (["--wrapper", "/nonexistent/wrapper", "passes"], "fixture", {}, 2, None,
     ["scripts/test: --wrapper: no program '/nonexistent/wrapper'\n"]),
    (["--gdb", "--wrapper", "env", "passes"], "fixture", {}, 2, None,
     ["scripts/test: --gdb and --wrapper: gdb is the wrapper of a --gdb "
      "run\n"]),
    (["-v", "-q", "passes"], "fixture", {}, 2, None,
     ["scripts/test: -v and -q: a run is either verbose or quiet\n"]),
    # A list runs no test and builds nothing: meson's list, no closing line.
    (["--list"], "fixture", {}, 0, None,
     ["passes\nfails\n", "\nall-skipped\n"]),
    (["--list", "--setup", "testbench", "fails"], "fixture", {}, 0, None,
     ["fails\n"]),
    # A job count below 1 is refused however it is written (meson waits
    # for good on 0).
    (["passes", "--num-processes", "0"], "fixture", {}, 2, None,
     ["scripts/test: the job count must be a positive number, not '0'\n",
      "usage: scripts/test"]),
    (["--num-processes=0", "passes"], "fixture", {}, 2, None,
     ["scripts/test: the job count must be a positive number, not '0'\n"]),
    (["--num-processes", "-2", "passes"], "fixture", {}, 2, None,
     ["scripts/test: the job count must be a positive number, not '-2'\n"]),
    (["--num-processes", "two", "passes"], "fixture", {}, 2, None,
     ["scripts/test: argument --num-processes: invalid int value: 'two'\n"]),
    # A UBSan report fails the run like an ASan one, though the program
    # went on and passed.
    (["undefined"], "asan", {"SANITIZE": "1"}, 1, "1 passed, 1 failed",
     ["=== UBSan report of undefined\n",
      "runtime error: signed integer overflow"]),
    # So does one of a daemon of the simulated BMC that the test started,
    # named with the daemon, though the daemon lived on.
    (["sim-daemon"], "asan", {"SANITIZE": "1"}, 1, "1 passed, 1 failed",
     ["=== UBSan report of sim-daemon\n",
      "sim: reporter: /src/zones.cpp:41:17: runtime error: signed integer "
      "overflow"]),
    # Once only when the simulation told it on the test's output, read to
    # its end, and kept it too: the test ended without stopping it.
    (["sim-left-running"], "asan", {"SANITIZE": "1"}, 1, "1 passed, 1 failed",
     ["=== UBSan report of sim-left-running\n"]),
    # Also when meson ends that test at its timeout and reads it no more
    # before the simulation tells: the simulation kept it.
    (["sim-timeout"], "asan", {"SANITIZE": "1"}, 1, "0 passed, 2 failed",
     ["=== UBSan report of a simulated BMC whose test ended before "
      "stopping it (",
      "sim: reporter: /src/zones.cpp:41:17: runtime error: signed integer "
      "overflow"]),
]
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed")
# Seconds a run of the script may take.
TIMEOUT = 240


def make_fixture(work):
    source, build = set_up(work, {"meson.build": PROJECT,
                                  "cases.cpp": CASES_SOURCE,
                                  "undefined.cpp": UNDEFINED_SOURCE,
                                  "sim_daemon.py": SIM_DAEMON_SOURCE})
    asan = os.path.join(work, "build-asan")
    subprocess.run(["meson", "setup", asan, source,
                    "-Db_sanitize=address,undefined"],
                   check=True, capture_output=True, timeout=120)
    not_a_dir = os.path.join(work, "not-a-dir")
    open(not_a_dir, "w").close()
    return {"fixture": build, "asan": asan, "file": not_a_dir,
            "fresh": os.path.join(work, "fresh")}


def builds_of(build):
    """How many builds of the fixture ran so far (0 for the other dirs)."""
    try:
        with open(os.path.join(build, "builds.log")) as f:
            return len(f.readlines())
    except OSError:
        return 0


def expected_line(line, output):
    """The closing line, one more failure when the tree's own layout check
    failed in this run."""
    if line is None or "format check failed" not in output:
        return line
    m = SUMMARY.match(line)
    passed, failed = m.groups()
    return f"{passed} passed, {int(failed) + 1} failed" + line[m.end():]


def run_script(args, env):
    """The script's run; one that outlasts TIMEOUT (a build of the whole
    tree where nothing should be built) is ended with all it started."""
    with subprocess.Popen([script] + args, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True,
                          start_new_session=True) as p:
        timed_out = False
        try:
            stdout, stderr = p.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            timed_out = True
            os.killpg(p.pid, signal.SIGKILL)
            stdout, stderr = p.communicate()
    return types.SimpleNamespace(returncode=p.returncode, stdout=stdout,
                                 stderr=stderr, timed_out=timed_out)


def check(case, builds, failures):
    args, build, added, status, line, texts = case
    env = {k: v for k, v in os.environ.items()
           if k not in ("SANITIZE", "JOBS")}
    env["BUILD_DIR"] = builds[build]
    env["JOBS"] = "1"
    env.update(added)
    builds_before = builds_of(builds[build])
    r = run_script(args, env)
    output = r.stdout + r.stderr
    label = f"scripts/test {' '.join(args)}"
    if r.timed_out:
        failures.append(f"{label} did not end within {TIMEOUT} s")
    # Shown with its sanitizer reports defused: a run of this test under
    # the sanitizers would count the fixture's report as one of its own.
    shown = output.replace(": runtime error: ", ": runtime error (fixture): ")
    print(f"--- {label}: exit {r.returncode}\n{shown}", flush=True)
    summaries = [s for s in r.stdout.splitlines() if SUMMARY.match(s)]
    want = expected_line(line, output)
    if want is None and summaries:
        failures.append(f"{label} printed a summary: {summaries}")
    if want is not None and summaries != [want]:
        failures.append(f"{label}: summary {summaries}, not [{want!r}]")
    if want is not None and r.stdout.splitlines()[-1:] != [want]:
        failures.append(f"{label} does not end with {want!r}")
    wanted_status = 1 if want != line else status
    if r.returncode != wanted_status:
        failures.append(f"{label} exited {r.returncode}, not {wanted_status}")
    # A run of the fixture builds it once; one that ends before the tests
    # builds nothing.
    if build in ("fixture", "asan"):
        built = builds_of(builds[build]) - builds_before
        if built != (0 if line is None else 1):
            failures.append(f"{label} built the fixture {built} times")
    # A refusal in a dir it set up for the tree compiled nothing there.
    if build == "fresh" and line is None:
        objects = [name for _, _, names in os.walk(builds[build])
                   for name in names if name.endswith(".o")]
        if objects:
            failures.append(f"{label} compiled {len(objects)} objects")
    for text in texts:
        if text not in output:
            failures.append(f"{label}: no {text!r} in its output")
    # Only the build says what it builds: a step with nothing to do says
    # nothing.
    if "ninja: no work to do" in output:
        failures.append(f"{label} printed ninja's 'no work to do'")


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
