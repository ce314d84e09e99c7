#!/usr/bin/env python3
"""libsnmpcore exports exactly the accessors of its header (unmangled) and
the SQLite wrapper classes, under the soname libsnmpcore.so.40."""
import re
import subprocess
import sys

library, header = sys.argv[1], sys.argv[2]

code = "\n".join(line for line in open(header) if not line.lstrip().startswith("#"))
declared = set(re.findall(r"SNMPCORE_API\s[^;(]*?\b(\w+)\s*\(", code))
declared |= set(re.findall(r"SNMPCORE_API\s+extern\s[^;]*?\b(\w+)\s*(?:\[[^\]]*\])?\s*;", code))

symbols = subprocess.run(
    ["nm", "-D", "--defined-only", "--format=posix", library],
    check=True, capture_output=True, text=True).stdout.split("\n")
names = [line.split()[0] for line in symbols if line.strip()]
demangled = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                           capture_output=True, text=True).stdout.split("\n")

failures = []
plain = set()
for raw, name in zip(names, demangled):
    if raw.startswith("_Z"):
        if not re.match(r"^((typeinfo name|typeinfo|vtable) for )?mx::sqlite3pp::", name):
            failures.append(f"exported but not a wrapper class member: {name}")
    else:
        plain.add(raw)

for name in sorted(plain - declared):
    failures.append(f"exported but not in the header: {name}")
for name in sorted(declared - plain):
    failures.append(f"declared but not exported: {name}")
if not any("mx::sqlite3pp::database_error" in n for n in demangled if n.startswith("typeinfo for")):
    failures.append("typeinfo of mx::sqlite3pp::database_error is not exported")

soname = subprocess.run(["readelf", "-d", library], check=True,
                        capture_output=True, text=True).stdout
if "Library soname: [libsnmpcore.so.40]" not in soname:
    failures.append("soname is not libsnmpcore.so.40")

for f in failures:
    print(f)
print(f"{len(declared)} accessors, {len(names) - len(plain)} wrapper symbols")
sys.exit(1 if failures else 0)
