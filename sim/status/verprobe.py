"""verprobe-byte, -i2c (tools, no process of their own): the CPLD whose
version registers they read, e.g.
CPLD version registers at bus 13, 0x40 (0x10-0x13)"""
from statusline import run


def line():
    return "CPLD version registers at bus 13, 0x40 (0x10-0x13)"


run(line)
