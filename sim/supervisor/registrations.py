"""Daemon registrations: sim/daemons/*.json, checked, with their defaults,
in start order ("after")."""

import glob
import json
import os

DAEMONS_DIR = "sim/daemons"
ENTRY_KEYS = {"name", "command", "busNames", "hwsim", "env", "seed",
              "hardware", "after", "startTimeout", "restartSec",
              "startLimitBurst", "startLimitIntervalSec"}

# systemd's defaults for a unit with Restart=always.
RESTART_SEC = 0.1
START_LIMIT_BURST = 5
START_LIMIT_INTERVAL_SEC = 10


class SimError(Exception):
    pass


def load_entries(dirs):
    """Reads the *.json registrations of every directory in `dirs`, checks
    them and orders them by "after"."""
    entries = []
    for d in dirs:
        for path in sorted(glob.glob(os.path.join(d, "*.json"))):
            entries.append(load_entry(path))
    names = [e["name"] for e in entries]
    for e in entries:
        if names.count(e["name"]) > 1:
            raise SimError(f"{e['file']}: a registration named "
                           f"{e['name']} exists twice")
    return order_entries(entries)


def load_entry(path):
    try:
        with open(path) as f:
            entry = json.load(f)
    except (OSError, ValueError) as e:
        raise SimError(f"{path}: {e}")
    if not isinstance(entry, dict):
        raise SimError(f"{path}: a registration is a JSON object")
    unknown = set(entry) - ENTRY_KEYS
    if unknown:
        raise SimError(f"{path}: unknown keys {sorted(unknown)}")
    entry.setdefault("name", os.path.splitext(os.path.basename(path))[0])
    command = entry.get("command")
    if command is not None and (
            not isinstance(command, list) or not command
            or not all(isinstance(a, str) for a in command)):
        raise SimError(f"{path}: \"command\" must be a non-empty list "
                       "of strings")
    names = entry.get("busNames", [])
    if isinstance(names, str):
        names = [names]
    entry["busNames"] = names
    entry.setdefault("hwsim", False)
    entry.setdefault("env", {})
    entry.setdefault("seed", {})
    entry.setdefault("after", [])
    entry.setdefault("startTimeout", 10)
    entry.setdefault("restartSec", RESTART_SEC)
    entry.setdefault("startLimitBurst", START_LIMIT_BURST)
    entry.setdefault("startLimitIntervalSec", START_LIMIT_INTERVAL_SEC)
    for key in ("startTimeout", "restartSec", "startLimitIntervalSec"):
        if not isinstance(entry[key], (int, float)) or entry[key] < 0:
            raise SimError(f"{path}: \"{key}\" must be a number of seconds")
    if not isinstance(entry["startLimitBurst"], int) or \
            entry["startLimitBurst"] < 1:
        raise SimError(f"{path}: \"startLimitBurst\" must be a positive "
                       "integer")
    entry["file"] = path
    return entry


def order_entries(entries):
    by_name = {e["name"]: e for e in entries}
    ordered, placed, visiting = [], set(), set()

    def place(e):
        if e["name"] in placed:
            return
        if e["name"] in visiting:
            raise SimError(f"{e['file']}: \"after\" forms a cycle")
        visiting.add(e["name"])
        for dep in e["after"]:
            if dep in by_name:
                place(by_name[dep])
        visiting.discard(e["name"])
        placed.add(e["name"])
        ordered.append(e)

    for e in entries:
        place(e)
    return ordered


def merge_hardware(into, more):
    """Deep merge: objects merge, lists (device lists of a bus) append."""
    for key, value in more.items():
        if isinstance(value, dict) and isinstance(into.get(key), dict):
            merge_hardware(into[key], value)
        elif isinstance(value, list) and isinstance(into.get(key), list):
            into[key].extend(value)
        else:
            into[key] = value
    return into
