#!/usr/bin/env python3
"""One status line of arrayd for the simulated BMC: the card, its logical
drives with their states and the number of disks, read from the RAID tables
through dbhubd's select."""
import json
import subprocess
import sys


def select(table, columns):
    out = subprocess.run(
        ["busctl", "--json=short", "call", "xyz.openbmc_project.data_center",
         "/xyz/openbmc_project/data_center",
         "xyz.openbmc_project.data_center.db_operate", "select", "ssass",
         "memery", table, str(len(columns)), *columns, ""],
        capture_output=True, text=True, check=True, timeout=5).stdout
    return json.loads(json.loads(out)["data"][0])["data"]


def main():
    try:
        general = select("tbl_general_info", ["card_type", "card_cnt"])
        if not general:
            print("no card data yet")
            return 0
        card = f"{general[0]['card_type']} x{general[0]['card_cnt']}"
        models = [r["model"] for r in select("tbl_raid", ["model"])]
        arrays = [f"Raid{r['cid'] + 1}_Array_{r['vid']} {r['name']} {r['state']}"
                  for r in select("tbl_array_info",
                                  ["cid", "vid", "name", "state"])]
        disks = len(select("tbl_raid_hdd_info", ["sid"]))
        parts = [card + (f" ({', '.join(models)})" if models else "")]
        parts.append(", ".join(arrays) if arrays else "no arrays")
        parts.append(f"{disks} disks")
        print("; ".join(parts))
    except (subprocess.SubprocessError, ValueError, KeyError, IndexError) as e:
        print(f"status unavailable: {e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
