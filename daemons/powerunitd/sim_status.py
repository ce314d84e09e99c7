#!/usr/bin/env python3
"""One status line of powerunitd for the simulated BMC: the PSU count, the
total input power and each PSU's id, model and supply, read over the bus."""
import json
import subprocess
import sys

NAME = "xyz.openbmc.PSU.Manager"
ROOT = "/xyz/openbmc/psu"


def prop(path, iface, name):
    out = subprocess.run(
        ["busctl", "--json=short", "get-property", NAME, path, iface, name],
        capture_output=True, text=True, check=True, timeout=5).stdout
    return json.loads(out)["data"]


def main():
    try:
        count = prop(ROOT, "xyz.openbmc.psu.info", "count")
        pin = prop(ROOT, "xyz.openbmc.psu.reading", "pin")
        status = prop(ROOT, "xyz.openbmc.psu.control", "redundancyStatus")
        psus = []
        for i in range(count):
            path = f"{ROOT}/{i}"
            ident = prop(path, "xyz.openbmc.psu.inventory", "id") or "-"
            model = prop(path, "xyz.openbmc.psu.inventory", "model") or "-"
            supply = prop(path, "xyz.openbmc.psu.info", "supply")
            psus.append(f"psu{i} {ident}/{model} supply {supply}")
        print(f"count {count}, pin {pin / 1000:.1f} W, {status}; "
              + ", ".join(psus))
    except (subprocess.SubprocessError, KeyError, ValueError) as e:
        print(f"unavailable: {e}")
        sys.exit(0)


if __name__ == "__main__":
    main()
