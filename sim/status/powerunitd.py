"""powerunitd: the PSU count, the total input power and each PSU's id,
model and supply, read over the bus. Its first reading: every PSU counted
identified (id and model) and the input power read."""
from statusline import prop, run

NAME = "xyz.openbmc.PSU.Manager"
ROOT = "/xyz/openbmc/psu"


def line():
    count = prop(NAME, ROOT, "xyz.openbmc.psu.info", "count")
    pin = prop(NAME, ROOT, "xyz.openbmc.psu.reading", "pin")
    status = prop(NAME, ROOT, "xyz.openbmc.psu.control", "redundancyStatus")
    psus = []
    for i in range(count):
        path = f"{ROOT}/{i}"
        ident = prop(NAME, path, "xyz.openbmc.psu.inventory", "id") or "-"
        model = prop(NAME, path, "xyz.openbmc.psu.inventory", "model") or "-"
        supply = prop(NAME, path, "xyz.openbmc.psu.info", "supply")
        psus.append(f"psu{i} {ident}/{model} supply {supply}")
    return f"count {count}, pin {pin / 1000:.1f} W, {status}; " + \
        ", ".join(psus)


def pending():
    count = prop(NAME, ROOT, "xyz.openbmc.psu.info", "count")
    if count == 0:
        return "no PSU found yet"
    unknown = [f"psu{i}" for i in range(count)
               if not prop(NAME, f"{ROOT}/{i}", "xyz.openbmc.psu.inventory",
                           "id")
               or not prop(NAME, f"{ROOT}/{i}", "xyz.openbmc.psu.inventory",
                           "model")]
    if unknown:
        return "not identified yet: " + ", ".join(unknown)
    if prop(NAME, ROOT, "xyz.openbmc.psu.reading", "pin") <= 0:
        return "no input power read yet"
    return None


run(line, pending)
