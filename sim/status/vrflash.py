"""vrflash (a tool, no process of its own): the voltage regulator
controller it programs and the sample configuration seeded for it, e.g.
xdpe152xx at bus 11, 0x60 | sample /usr/share/vrflash/xdpe152xx_sample.txt
(each run starts from an empty OTP: device state lives in the process)"""
import os

from statusline import root_path, run

SAMPLE = "/usr/share/vrflash/xdpe152xx_sample.txt"


def line():
    sample = SAMPLE if os.path.exists(root_path(SAMPLE)) else "missing"
    return f"xdpe152xx at bus 11, 0x60 | sample {sample}"


run(line)
