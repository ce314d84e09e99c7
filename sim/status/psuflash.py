"""psuflash (a tool, no process of its own): the PSUs it programs (those of
powerunitd, with F-series bootloaders) and the sample image seeded for it,
e.g.
PSUs at bus 7, 0x58 and 0x59 (F-series bootloaders) | sample
/usr/share/psuflash/psu_sample.hex (device state lives in each process: a
new run sees the firmware of the description again)"""
import os

from statusline import root_path, run

SAMPLE = "/usr/share/psuflash/psu_sample.hex"


def line():
    sample = SAMPLE if os.path.exists(root_path(SAMPLE)) else "missing"
    return ("PSUs at bus 7, 0x58 and 0x59 (F-series bootloaders) | "
            f"sample {sample}")


run(line)
