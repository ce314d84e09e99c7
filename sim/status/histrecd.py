"""histrecd: the power node (current, maximum, average, energy and the
one-day steps so far) and the current value of each sensor of the seeded
configuration. A one-day step takes 900 samples (15 minutes). Its first
reading: a sample of the PSUs' input power."""
import json

from statusline import prop, root_path, run

NAME = "xyz.openbmc.history.record"
ROOT = "/xyz/openbmc/record"
IFACE = "xyz.openbmc.record.info"
CONFIG = "/etc/default/historydata/sensor_manu_config.json"


def value(node, name):
    return prop(NAME, f"{ROOT}/{node}", IFACE, name)


def sensors():
    with open(root_path(CONFIG)) as f:
        config = json.load(f)
    return [config[f"name{i}"] for i in range(1, config["count"] + 1)]


def line():
    power = (f"pin {value('pin', 'current'):.1f} W (max "
             f"{value('pin', 'max_power'):.1f}, average "
             f"{value('pin', 'average_power'):.1f}, "
             f"{value('pin', 'power_consumpt'):.4f} kWh), "
             f"{len(value('pin', '1day_record'))} day steps")
    return "; ".join([power] + [f"{node} {value(node, 'current'):g} C"
                                for node in sensors()])


def pending():
    if value("pin", "current") <= 0:
        return "no input power sampled yet"
    return None


run(line, pending)
