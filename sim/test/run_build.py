#!/usr/bin/env python3
"""sim/run builds what the simulated BMC runs, the build's `sim`, and no
test or benchmark, and says a first build takes minutes only when there is
something to build (nothing at all of the build when there is not). The
runs build a small project whose `sim` is one of its two parts; an owner
that cannot be watched (pid 0) ends each start right after the build.
Then, on this tree's build, every file the simulation takes from the
build must be a part of `sim`."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from meson_project import set_up
from outcome import finish
from simstart import build, run, top

sys.path.insert(0, os.path.join(top, "sim"))
from supervisor.simulator import (  # noqa: E402
    DAEMONS_DIR, HWSIM_LIB, STANDIN, STATUS_DIR, TOOL_FOLDERS)

PROJECT = """project('sim-run-fixture')
simulated = custom_target('simulated', input: 'simulated.txt',
                          output: 'simulated',
                          command: ['cp', '@INPUT@', '@OUTPUT@'])
custom_target('other', output: 'other', command: ['touch', '@OUTPUT@'],
              build_by_default: true)
alias_target('sim', simulated)
"""
FIRST_BUILD = "(a first build takes minutes)"

# The run, the text of the input of `sim` written before it (None: left
# as it is), whether sim/run says a first build takes minutes. Each run
# builds `sim` alone.
CASES = [
    ("set up only", None, True),
    ("built before", None, False),
    ("an input of sim changed", "second\n", True),
]


def check_runs(failures):
    work = tempfile.mkdtemp(prefix="tarnel-sim-build.")
    try:
        source, fixture = set_up(work, {"meson.build": PROJECT,
                                        "simulated.txt": "first\n"})
        for name, text, says_first in CASES:
            if text is not None:
                with open(os.path.join(source, "simulated.txt"), "w") as f:
                    f.write(text)
            r = subprocess.run([run, "--build-dir", fixture, "-j", "1",
                                "--owner", "0"],
                               capture_output=True, text=True, timeout=120)
            label = f"sim/run, {name}"
            print(f"--- {label}: exit {r.returncode}\n{r.stdout}{r.stderr}",
                  flush=True)
            if (FIRST_BUILD in r.stdout) != says_first:
                failures.append(f"{label}: {FIRST_BUILD!r} "
                                f"{'missing' if says_first else 'printed'}")
            # Nothing to build, nothing said of the build.
            if not says_first and "ninja:" in r.stdout + r.stderr:
                failures.append(f"{label}: ninja's lines printed with "
                                "nothing to build")
            built = {name for name in ("simulated", "other")
                     if os.path.exists(os.path.join(fixture, name))}
            if built != {"simulated"}:
                failures.append(f"{label}: built {sorted(built)}, "
                                "not ['simulated']")
            if "sim: --owner 0: " not in r.stdout:
                failures.append(f"{label}: the start did not follow")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def taken_from_build(targets):
    """What the simulation takes from the build, relative to it: the
    stand-ins, the simulated hardware, each registration's program and the
    {build} paths of its command and environment, the tools sim.env puts
    on PATH (those the build makes) and the files the status lines read."""
    paths = {HWSIM_LIB, STANDIN}
    for name in sorted(glob.glob(os.path.join(top, DAEMONS_DIR, "*.json"))):
        with open(name) as f:
            entry = json.load(f)
        command = entry.get("command", [])
        if command and not os.path.isabs(command[0]) \
                and not command[0].startswith("{"):
            paths.add(command[0])
        for text in command + list(entry.get("env", {}).values()):
            paths.update(re.findall(r"\{build\}/([^\s:'\"]+)", text))
    for parent in TOOL_FOLDERS:
        for name in os.listdir(os.path.join(top, parent)):
            if f"{parent}/{name}/{name}" in targets:
                paths.add(f"{parent}/{name}/{name}")
    for name in glob.glob(os.path.join(top, STATUS_DIR, "*.py")):
        with open(name) as f:
            paths.update(re.findall(r"build_path\(\"([^\"]+)\"\)", f.read()))
    return paths


def made_for(path, targets):
    """The targets that make `path`: itself, the file a library's
    versioned name links to, or for a folder every library built in it."""
    if path in targets:
        return {path}
    made = {t for t in targets
            if t.startswith(path + ".") and "/" not in t[len(path):]}
    return made or {t for t in targets
                    if os.path.dirname(t) == path and ".so" in t}


def check_sim_target(failures):
    def ninja(*args):
        return subprocess.run(["ninja", "-C", build] + list(args),
                              capture_output=True, text=True, check=True,
                              timeout=120).stdout

    query = ninja("-t", "query", "sim")
    inputs = query.split("  input:", 1)[1].split("  outputs:", 1)[0]
    parts = set(re.findall(r"^    (?:[|] )?(\S+)$", inputs, re.M))
    targets = {line.split(":")[0]
               for line in ninja("-t", "targets", "all").splitlines()}
    for path in sorted(taken_from_build(targets)):
        made = made_for(path, targets)
        if not made:
            failures.append(f"{path}: the build makes no such file")
        for missing in sorted(made - parts):
            failures.append(f"{missing} is not a part of sim"
                            + (f" (for {path})" if missing != path else ""))


def main():
    failures = []
    check_runs(failures)
    check_sim_target(failures)
    return failures


if __name__ == "__main__":
    finish(main())
