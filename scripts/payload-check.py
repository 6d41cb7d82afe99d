"""payload-check.py LANZO.EXE IMAGES_DIR: exits 0 only when the launcher's
firmware payloads are byte for byte IMAGES_DIR/SMARTHOPPER and SMARTPAYOUT.

Read from the file, with no Windows and no Wine, so that every host checks
the delivered 32-bit launcher, also one where only its 64-bit twin can run."""

import sys
from pathlib import Path

from peimage import PeImage

PAYLOADS = (("SH", 105, "SMARTHOPPER"), ("SP", 106, "SMARTPAYOUT"))  # launcher/CMakeLists.txt


def faults(exe, images):
    resources = PeImage(exe).resources()
    for rtype, rid, name in PAYLOADS:
        carried = [data for key, data in resources.items() if key[:2] == (rtype, rid)]
        if len(carried) != 1:
            yield f"{exe} carries {len(carried)} {rtype} {rid} resources, not one with {name}"
        elif carried[0] != (Path(images) / name).read_bytes():
            yield f"{exe} carries another {name} than {Path(images) / name} ({len(carried[0])} bytes)"


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: payload-check.py LANZO.EXE IMAGES_DIR")
    found = list(faults(*sys.argv[1:]))
    if found:
        print(*found, sep="\n", file=sys.stderr)
    sys.exit(1 if found else 0)
