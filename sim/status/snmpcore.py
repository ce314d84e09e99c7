"""snmpcore (the SNMP data library, loaded by no daemon of ours): the
summary its reader prints after loading the built library."""
import subprocess

from statusline import build_path, run


def line():
    out = subprocess.run(
        [build_path("lib/snmpcore/snmpcore-reader"), "--library",
         build_path("lib/snmpcore/libsnmpcore.so.40"), "--summary"],
        capture_output=True, text=True, check=True, timeout=10).stdout
    return out.strip().splitlines()[0]


run(line)
