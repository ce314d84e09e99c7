#!/usr/bin/env python3
"""Smoke test of the simulated BMC: `sim/run --detach` brings up the bus,
the platform stand-ins and every registered daemon, each daemon owns its
bus name, and `sim/run --stop` takes it all down again (also on failure)."""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

top = os.environ.get("TARNEL_SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", ".."))
build = os.environ.get("TARNEL_BUILD_DIR", os.path.join(top, "build"))
run = os.path.join(top, "sim", "run")


def expected_names():
    names = []
    for path in sorted(glob.glob(os.path.join(top, "sim/daemons/*.json"))):
        with open(path) as f:
            entry = json.load(f)
        listed = entry.get("busNames", [])
        names += [listed] if isinstance(listed, str) else listed
    for path in sorted(glob.glob(os.path.join(top,
                                              "sim/platform/services/*.json"))):
        with open(path) as f:
            doc = json.load(f)
        services = doc if isinstance(doc, list) else doc.get("services", [doc])
        names += [s["service"] for s in services if "service" in s]
    return names


def read_env(path):
    env = dict(os.environ)
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("export "):
                key, value = line[len("export "):].split("=", 1)
                env[key] = value.strip("'")
    return env


def has_owner(env, name):
    r = subprocess.run(
        ["busctl", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus", "NameHasOwner", "s", name],
        env=env, capture_output=True, text=True, timeout=10)
    return r.returncode == 0 and r.stdout.strip() == "b true"


def main():
    failures = []
    work = tempfile.mkdtemp(prefix="tarnel-smoke.")
    try:
        r = subprocess.run([run, "--detach", work, "--no-build",
                            "--build-dir", build],
                           capture_output=True, text=True, timeout=180)
        print(r.stdout, r.stderr)
        if r.returncode != 0:
            failures.append(f"sim/run --detach exited {r.returncode}")
            return failures
        env = read_env(os.path.join(work, "sim.env"))
        if not os.path.isdir(env.get("TARNEL_ROOT", "")):
            failures.append("sim.env names no existing TARNEL_ROOT")
        for name in expected_names():
            if not has_owner(env, name):
                failures.append(f"{name} has no owner")
        return failures
    finally:
        r = subprocess.run([run, "--stop", work, "--build-dir", build],
                           capture_output=True, text=True, timeout=180)
        print(r.stdout, r.stderr)
        if r.returncode != 0:
            failures.append(f"sim/run --stop exited {r.returncode}")
        if os.path.exists(os.path.join(work, "bus", "system_bus_socket")):
            # dbus-daemon removes its socket when it ends.
            socket_left = subprocess.run(
                ["busctl", "--address=unix:path=" +
                 os.path.join(work, "bus", "system_bus_socket"), "list"],
                capture_output=True).returncode == 0
            if socket_left:
                failures.append("the bus still runs after --stop")
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    problems = main()
    for p in problems:
        print("FAIL:", p)
    print("1 passed, 0 failed" if not problems else "0 passed, 1 failed")
    sys.exit(1 if problems else 0)
