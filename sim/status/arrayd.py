"""arrayd: the card, its logical drives with their states and the number of
disks, from the RAID tables (dbhubd's volatile database). Its first
reading: the simulated card's first read, the card, its drives and its
disks, in the tables."""
from statusline import run, select


def line():
    general = select("memery", "tbl_general_info", ["card_type", "card_cnt"])
    if not general:
        return "no card data yet"
    card = f"{general[0]['card_type']} x{general[0]['card_cnt']}"
    models = [r["model"] for r in select("memery", "tbl_raid", ["model"])]
    arrays = [f"Raid{r['cid'] + 1}_Array_{r['vid']} {r['name']} {r['state']}"
              for r in select("memery", "tbl_array_info",
                              ["cid", "vid", "name", "state"])]
    disks = len(select("memery", "tbl_raid_hdd_info", ["sid"]))
    parts = [card + (f" ({', '.join(models)})" if models else "")]
    parts.append(", ".join(arrays) if arrays else "no arrays")
    parts.append(f"{disks} disks")
    return "; ".join(parts)


FIRST_READ = ("tbl_general_info", "tbl_raid", "tbl_array_info",
              "tbl_raid_hdd_info")


def pending():
    empty = [t for t in FIRST_READ
             if not select("memery", t, ["count(*)"])[0]["count(*)"]]
    return ("no rows yet in " + ", ".join(empty)) if empty else None


run(line, pending)
