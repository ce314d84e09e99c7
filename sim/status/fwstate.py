"""fwstate (the firmware version store, no process of its own): per
firmware, the update state and the version records of each state, e.g.
BMC Active=2.10.0 | Host Active=1.0.0 | PSU Active=1.00,1.00 (state Active)"""
import json
import re

from statusline import root_path, run

RECORD = re.compile(r"^(.*)_(0|-?[1-9][0-9]*)$")


def section_line(name, items):
    states = {}
    for item, value in items.items():
        m = RECORD.match(item)
        if m and isinstance(value, str):
            states.setdefault(m.group(1), []).append((int(m.group(2)), value))
    parts = [f"{state}=" + ",".join(v for _, v in sorted(records))
             for state, records in sorted(states.items())]
    line = name + " " + (" ".join(parts) if parts else "-")
    if "update_state" in items:
        line += f" (state {items['update_state']})"
    return line


def line():
    try:
        with open(root_path("/usr/share/firmware/version.json")) as f:
            store = json.load(f)
    except FileNotFoundError:
        return "no version store"
    if not isinstance(store, dict) or not store:
        return "version store empty"
    return " | ".join(section_line(name, items)
                      for name, items in sorted(store.items())
                      if isinstance(items, dict))


run(line)
