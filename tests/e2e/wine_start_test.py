"""Which runs under Wine count as a start that Wine lost (WinePlatform.start_failure), and so run
again, and which are the tool's own and are compared as they are: a rule that took one of the
tool's exits for a lost start would let a fault pass on the second try.

    python3 tests/e2e/wine_start_test.py
"""

import sys
import types
import unittest

from wine_platform import WinePlatform

CLSID_LINE = "CLSIDFromString: Error 800401F3 (Invalid class string): (null)\r\n"
USAGE = "Usage: tagsift opcserver [csvfile]\r\n"

# (what, exit status, stderr, stdout, trace, the case's expectation, lost)
RUNS = [
    ("silent exit 1 where a line is expected", 1, b"", b"", b"", {"stderr": CLSID_LINE}, True),
    ("silent exit 1 where the table is expected", 1, b"", b"", b"", {"stdout": USAGE}, True),
    ("silent exit 1 where a file's bytes are expected", 1, b"", b"", b"",
     {"stdout_file": "demo_plant.expected.txt"}, True),
    ("Wine's loader could not load a library", 1,
     b"wine: could not load kernel32.dll, status c0000135\n", b"", b"", {}, True),
    ("Wine's server could not be reached", 1,
     b"wine client error:0: write: Bad file descriptor\n", b"", b"", {"exit": 0}, True),
    ("silent exit 1 that the case expects", 1, b"", b"", b"", {"exit": 1}, False),
    ("the usage line on standard output", 1, b"", USAGE.encode(), None,
     {"stdout": USAGE, "exit": 1}, False),
    ("the tool's own error line", 1, CLSID_LINE.encode(), b"", b"", {"stderr": CLSID_LINE}, False),
    ("silent exit 1 after the server was called", 1, b"", b"", b"CreateInstance IUnknown\n",
     {"stdout": USAGE}, False),
    ("silent exit 2 (the tool's, never Wine's)", 2, b"", b"", b"", {"stderr": CLSID_LINE}, False),
    ("a crash that Wine reports", 5, b"wine: Unhandled page fault on read access\n", b"", b"",
     {"stderr": CLSID_LINE}, False),
    ("standard output elsewhere, silent exit 1", 1, b"", None, b"", {"stderr": CLSID_LINE}, True),
]


class StartFailure(unittest.TestCase):
    def test_runs(self):
        for what, status, stderr, stdout, trace, definition, lost in RUNS:
            run = types.SimpleNamespace(returncode=status, stderr=stderr, stdout=stdout,
                                        trace=trace or b"")
            with self.subTest(what):
                reason = WinePlatform.start_failure(None, run, definition)
                self.assertEqual(reason is not None, lost, reason)


if __name__ == "__main__":
    sys.exit(unittest.main())
