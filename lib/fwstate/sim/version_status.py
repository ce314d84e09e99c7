#!/usr/bin/env python3
"""One status line of the firmware version store: per firmware, the update
state and the version records of each state.

    version_status.py /usr/share/firmware/version.json
    -> BMC Active=2.10.0 | Host Active=1.0.0 | PSU Active=0x15,0x15 (state Active)
"""
import json
import re
import sys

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


def main():
    try:
        with open(sys.argv[1]) as f:
            store = json.load(f)
    except FileNotFoundError:
        print("no version store")
        return 0
    except (OSError, ValueError) as e:
        print(f"version store unreadable: {e}")
        return 0
    if not isinstance(store, dict) or not store:
        print("version store empty")
        return 0
    print(" | ".join(section_line(name, items)
                     for name, items in sorted(store.items())
                     if isinstance(items, dict)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
