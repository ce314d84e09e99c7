"""dbhubd: the tables of each database with their row counts, read through
the service's own select."""
from statusline import run, select


def summary(db):
    tables = sorted(r["name"] for r in select(db, "sqlite_master",
                                              ["name", "type"])
                    if r.get("type") == "table")
    counts = [f"{t} {select(db, t, ['count(*)'])[0]['count(*)']}"
              for t in tables]
    return f"{db}: " + (", ".join(counts) if counts else "no tables")


run(lambda: "; ".join(summary(db) for db in ("permanent", "memery")))
