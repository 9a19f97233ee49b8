"""The exit statuses that tagsift and tagsift-servers share, as the end-to-end cases see them.

The programs take them from src/base/exit_status.h; `exit_status.py --check HEADER` (a CTest
test) fails when the two disagree.
"""

import re
import sys
from pathlib import Path

USAGE = 1  # kUsageStatus: the usage line
OUTPUT_NOT_PRODUCED = 2  # kOutputNotProduced: the output file not opened, or not written whole
FAILURE_LOW_BITS_TAKEN = 255  # kFailureLowBitsTaken: Linux's exit status for such a failure

NAMES = {
    "kUsageStatus": USAGE,
    "kOutputNotProduced": OUTPUT_NOT_PRODUCED,
    "kFailureLowBitsTaken": FAILURE_LOW_BITS_TAKEN,
}


def linux_exit_status(status):
    """What a parent on Linux sees when a program ends with this 32-bit status: its low 8 bits,
    but a failure whose low 8 bits would read as success, the usage line or an output not
    produced leaves with FAILURE_LOW_BITS_TAKEN."""
    status &= 0xFFFFFFFF
    if status & 0x80000000 and status & 0xFF <= OUTPUT_NOT_PRODUCED:
        return FAILURE_LOW_BITS_TAKEN
    return status & 0xFF


def check(header):
    """The names of NAMES whose value the header gives otherwise, or does not give."""
    text = Path(header).read_text(encoding="utf-8")
    found = dict(re.findall(r"constexpr int (k\w+) = (\d+);", text))
    return [name for name, value in NAMES.items() if found.get(name) != str(value)]


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "--check":
        sys.exit("usage: exit_status.py --check src/base/exit_status.h")
    wrong = check(sys.argv[2])
    for name in wrong:
        print(f"{sys.argv[2]}: {name} is not {NAMES[name]} as in tests/e2e/exit_status.py")
    sys.exit(1 if wrong else 0)
