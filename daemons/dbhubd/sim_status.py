#!/usr/bin/env python3
"""One status line of dbhubd for the simulated BMC: the tables of each
database with their row counts, read through the service's own select."""
import json
import subprocess
import sys


def select(db, table, columns):
    out = subprocess.run(
        ["busctl", "--json=short", "call", "xyz.openbmc_project.data_center",
         "/xyz/openbmc_project/data_center",
         "xyz.openbmc_project.data_center.db_operate", "select", "ssass", db,
         table, str(len(columns)), *columns, ""],
        capture_output=True, text=True, check=True, timeout=5).stdout
    return json.loads(json.loads(out)["data"][0])["data"]


def summary(db):
    tables = sorted(r["name"] for r in select(db, "sqlite_master",
                                              ["name", "type"])
                    if r.get("type") == "table")
    counts = [f"{t} {select(db, t, ['count(*)'])[0]['count(*)']}"
              for t in tables]
    return f"{db}: " + (", ".join(counts) if counts else "no tables")


def main():
    try:
        print("; ".join(summary(db) for db in ("permanent", "memery")))
    except (subprocess.SubprocessError, ValueError, KeyError) as e:
        print(f"dbhubd status: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
