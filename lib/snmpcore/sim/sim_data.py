#!/usr/bin/env python3
"""Sources of libsnmpcore in the simulated BMC that no daemon of ours
writes: a few events in the event database (the platform's logging service
writes it on a BMC) and an inventory in the hardware-information tables
(producers outside the system fill them; dbhubd creates the tables).

    sim_data.py ROOT      # seeds, then stays until stopped
"""
import os
import signal
import sqlite3
import sys
import time

root = sys.argv[1]

SEL = os.path.join(root, "var/lib/phosphor-logging/errors.db")
HW = os.path.join(root, "var/lib/datacenter.db")

# The event tables as the base library creates them.
SEL_TABLES = [
    "create table if not exists tblsel(ID INTEGER PRIMARY KEY NOT NULL,"
    "TMS INTEGER NOT NULL,MSG TEXT NOT NULL,RES INTEGER NOT NULL,"
    "SEV INTEGER NOT NULL,ATL TEXT NOT NULL,ASSOC TEXT,"
    "WEBRES INTEGER NOT NULL,TYPE TEXT NOT NULL,NAME TEXT NOT NULL,"
    "READV TEXT,THRESHV TEXT,EVT TEXT NOT NULL)",
    "create table if not exists tblselmsg(EVT TEXT PRIMARY KEY NOT NULL,"
    "ENINFO TEXT NOT NULL,CNINFO TEXT)",
    "create table if not exists tblselsug(EVT TEXT PRIMARY KEY NOT NULL,"
    "ENSUG TEXT,CNSUG TEXT)",
]

now_ms = int(time.time() * 1000)
EVENTS = [
    # ID, TMS, MSG, RES, SEV, WEBRES, TYPE, NAME, READV, THRESHV, EVT
    (1, now_ms - 3600_000, "xyz.openbmc_project.Sensor.Threshold.Error.CriticalHigh",
     1, 2, 1, "Temperature", "PSU1_Temp", "71", "70", "0x0109"),
    (2, now_ms - 600_000, "xyz.openbmc_project.Sensor.Threshold.Error.WarningHigh",
     0, 4, 0, "Temperature", "Inlet_Temp", "41", "40", "0x0107"),
    (3, now_ms - 60_000, "xyz.openbmc_project.Hw.Error.Presence",
     0, 6, 0, "Power Supply", "PSU0", None, None, "0x0800"),
]
MESSAGES = [
    ("0x0109", "%s reading %s is above the upper critical threshold %s"),
    ("0x0107", "%s reading %s is above the upper warning threshold %s"),
    ("0x0800", "Power supply present"),
]

CONFIG = [
    # devType, devNum, devName, persent
    ("riser", 0, "Riser1", 1), ("riser", 1, "Riser2", 0),
    ("psu", 0, "PSU0", 1), ("psu", 1, "PSU1", 1),
    ("backplanekit", 0, "BP_8x2.5", 1),
    ("cpu", 0, "CPU0", 1), ("cpu", 1, "CPU1", 1),
    ("dimm", 0, "DIMM000", 1), ("dimm", 1, "DIMM100", 1),
    ("hdd", 0, "Disk0", 1),
    ("nic", 0, "OCP_NIC", 1),
    ("pci", 0, "PCIe_Slot1", 1),
]
DETAILS = [
    ("cpu", 0, '{"Model": "Sim CPU 8380", "Manufacturer": "Sim", "TotalCores": 40,'
     ' "FrequencyMHz": 2300, "L1DCache": "48 KB", "L2Cache": "1.25 MB", "L3Cache": "60 MB"}'),
    ("cpu", 1, '{"Model": "Sim CPU 8380", "Manufacturer": "Sim", "TotalCores": 40}'),
    ("dimm", 0, '{"Manufacturer": "Acme", "CapacityMiB": 32768, "PartNumber": "M393A4K40",'
     ' "SerialNumber": "0001", "MemoryDeviceType": "DDR4", "OperatingSpeedMhz": 3200}'),
    ("dimm", 1, '{"Manufacturer": "Acme", "CapacityMiB": 32768}'),
    ("hdd", 0, '{"MediaType": "SSD", "Model": "Sim SSD 960G", "SerialNumber": "D0", "Revision": "1.0"}'),
    ("nic", 0, '{"Manufacturer": "Sim", "Model": "X710", "PortCount": 2, "PortRate": "10Gb",'
     ' "mac1": "00:11:22:33:44:01", "mac2": "00:11:22:33:44:02"}'),
    ("pci", 0, '{"Manufacturer": "Sim", "Model": "GPU", "PciID": "10de:20b5", "position": "Riser1"}'),
]


def seed_events():
    os.makedirs(os.path.dirname(SEL), exist_ok=True)
    with sqlite3.connect(SEL) as db:
        for statement in SEL_TABLES:
            db.execute(statement)
        db.executemany("insert or replace into tblsel values(?,?,?,?,?,'',NULL,?,?,?,?,?,?)",
                       EVENTS)
        db.executemany("insert or replace into tblselmsg values(?,?,'')", MESSAGES)


def seed_inventory():
    # dbhubd has created the tables; a producer only adds rows.
    with sqlite3.connect(HW, timeout=5) as db:
        db.executemany("insert or replace into hwinfo_hw_cfg_info "
                       "values(?,?,?,?,'bmc',0,NULL,NULL)", CONFIG)
        db.executemany("insert or replace into hwinfo_equipment_info "
                       "values(?,?,?,0,NULL,NULL)", DETAILS)


seed_events()
seed_inventory()
print("snmpcore sim data seeded", flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    signal.pause()
