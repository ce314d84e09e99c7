"""spicfgload (a tool, no process of its own): the I2C-to-SPI bridge and
the SPI flash it programs, e.g.
spi_bridge at bus 12, 0x40 | flash 1 MiB in memory
(each run starts from an erased flash: device state lives in the process)"""
from statusline import run


def line():
    return "spi_bridge at bus 12, 0x40 | flash 1 MiB in memory"


run(line)
