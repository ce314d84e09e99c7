#!/usr/bin/env python3
"""sim.env's PATH: the folders of the tools built in the build dir in use
come first, the PATH before stays after them, and nothing else gets on it
(no empty entry, no folder of a tool that is not built, no build dir that
PATH cannot hold). Each case writes sim.env for a build dir of stand-in
tools and sources it in a bash."""

import os
import shutil
import subprocess
import sys
import tempfile

from outcome import check_all, finish
from simstart import top

sys.path.insert(0, os.path.join(top, "sim"))
from supervisor.simulator import Simulator  # noqa: E402

# build dir name, tools built in it, PATH before (None: unset),
# tools `command -v` must find in the build, whether PATH stays as it was.
CASES = [
    ("build", ["tools/fantune/fantune", "tools/fwupdate/psuflash/psuflash"],
     "/usr/bin:/bin", ["fantune", "psuflash"], False),
    ("odd 'build' $x", ["tools/seldump/seldump"], "/usr/bin:/bin",
     ["seldump"], False),
    ("build", ["tools/fantune/fantune"], "", ["fantune"], False),
    ("build", ["tools/fantune/fantune"], None, ["fantune"], False),
    # A program named like a tool elsewhere (a test folder) is no tool.
    ("build", ["tools/fantune/test/fantune", "sim/seldump"],
     "/usr/bin:/bin", [], True),
    ("build", [], "/usr/bin:/bin", [], True),
    ("a:b", ["tools/fantune/fantune"], "/usr/bin:/bin", [], True),
]
ALL_TOOLS = ["fantune", "seldump", "psuflash"]


def make_tool(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(path, 0o755)


def sourced(work, path_before, script):
    """What `script` prints in a bash that sourced sim.env with
    `path_before` as its PATH (None: no PATH at all)."""
    env = {"HOME": work}
    line = f". {work}/sim.env && {script}"
    if path_before is not None:
        env["PATH"] = path_before
    else:
        line = "unset PATH; " + line
    r = subprocess.run(["/bin/bash", "-c", line], env=env,
                       capture_output=True, text=True, timeout=60)
    return r.stdout


def check(case, failures):
    name, built, path_before, found, unchanged = case
    work = tempfile.mkdtemp(prefix="tarnel-simenv.")
    try:
        build = os.path.join(work, name)
        for tool in built:
            make_tool(os.path.join(build, tool))
        Simulator(top, build, work).write_env()
        label = f"{name!r} with {built} and PATH {path_before!r}"
        path = sourced(work, path_before, 'printf %s "${PATH-unset}"')
        entries = path.split(":")
        if unchanged and path != (path_before if path_before is not None
                                  else "unset"):
            failures.append(f"{label}: PATH became {path!r}")
        if "" in entries:
            failures.append(f"{label}: PATH {path!r} holds an empty entry")
        if path_before and not path.endswith(path_before):
            failures.append(f"{label}: PATH {path!r} drops {path_before!r}")
        for tool in ALL_TOOLS:
            where = sourced(work, path_before, f"command -v {tool}").strip()
            want = next((os.path.join(build, t) for t in built
                         if tool in found and t.endswith("/" + tool)), "")
            if where != want:
                failures.append(f"{label}: `command -v {tool}` gives "
                                f"{where!r}, not {want!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    finish(check_all(CASES, check))
