"""The updater's window classes, title and control ids, read from the header
the program is built with (updater/ControlIds.h), so that the tests find the
controls the program made and never a copy that has drifted from it.

    from control_ids import IDC_COMMAND1, RENOVO_CLASS_INICIAL as INICIAL

Windows' own message box answers are here as well, the tests' one copy."""

import re
from pathlib import Path

HEADER = Path(__file__).resolve().parents[2] / "updater" / "ControlIds.h"

# Windows' message box answers (winuser.h).
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7

_DEFINE = re.compile(r'^\s*#define\s+(\w+)\s+(?:(\d+)|L"((?:[^"\\]|\\.)*)")\s*(?://.*)?$')


def read_defines(path=HEADER):
    """The header's #defines of numbers and wide strings, by name. A define
    of any other form is an error: a test would otherwise miss it only when
    it is used."""
    found = {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.lstrip().startswith("#define"):
            continue
        m = _DEFINE.match(line)
        if not m:
            raise ValueError(f"{path}:{number}: not a number or a wide string: {line}")
        name, value, text = m.groups()
        found[name] = int(value) if value is not None else text.encode("ascii").decode("unicode_escape")
    return found


globals().update(read_defines())
