"""The environment of the simulated BMC's bus and root, and what is asked
of the bus."""

import json
import os
import subprocess


NOT_INHERITED = os.path.join(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))), "testbench", "not_inherited.txt")


def not_inherited():
    """The variables no process of the simulation takes from the shell
    that started it (a shell that sourced another simulation's sim.env)."""
    with open(NOT_INHERITED) as f:
        return [n for n in (line.strip() for line in f)
                if n and not n.startswith("#")]


def own_env():
    """The process environment without the simulation variables it may
    have inherited."""
    dropped = set(not_inherited())
    return {k: v for k, v in os.environ.items() if k not in dropped}


def bus_env(address, root, build):
    """own_env() plus the simulated bus, root and build."""
    env = own_env()
    env["DBUS_SYSTEM_BUS_ADDRESS"] = address
    env["DBUS_STARTER_BUS_TYPE"] = "system"
    env["TARNEL_ROOT"] = root
    env["TARNEL_BUILD_DIR"] = build
    return env


def owned_names(env):
    """The names owned on the bus; None when the bus does not answer."""
    try:
        r = subprocess.run(
            ["busctl", "--json=short", "call", "org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"],
            env=env, capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return None
    return set(json.loads(r.stdout)["data"][0])


def host_state(env):
    try:
        r = subprocess.run(
            ["busctl", "get-property", "xyz.openbmc_project.State.Host",
             "/xyz/openbmc_project/state/host0",
             "xyz.openbmc_project.State.Host", "CurrentHostState"],
            env=env, capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return None
    return r.stdout.strip().split(".")[-1].rstrip('"')
