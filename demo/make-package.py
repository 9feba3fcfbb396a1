#!/usr/bin/env python3
"""Builds the demo upgrade package: a small ZIP as the program check stores it."""
import sys
import zipfile

target = sys.argv[1]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("README.TXT",
               "Kelvoran 1.5 Anti-Trojan upgrade\r\n\r\n"
               "Uninstall earlier versions, then run KVINSTALL.EXE from this folder.\r\n")
    z.writestr("KVINSTALL.EXE", b"MZ" + bytes(510))
    z.writestr("CHANGES.TXT", "1.5: faster memory scan, new heuristic engine, 214 new trojan signatures.\r\n")
print(f"upgrade package: {target}")
