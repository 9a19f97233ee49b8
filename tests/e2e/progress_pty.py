#!/usr/bin/env python3
"""The progress line, with standard error on a terminal: the real tagsift under a pseudo-terminal.

    progress_pty.py --tool PATH --sim PATH [--items 1000000]

A generated space large enough that each walk outlasts the line's first rewrite (a quarter of a
second) is exported with standard error on a pseudo-terminal, and what the terminal received is
checked: the discovery walk's and the export walk's lines appear, each rewritten in place, and
once the run is over the terminal shows what it shows without them: nothing, or the error line
alone. The table goes to the null device, as a redirected standard output and as a named file.
With the table on that same terminal no line is shown. Standard error that is not a terminal
gets the bytes of today, which every case of run_cases.py proves.
"""

import argparse
import json
import os
import pty
import re
import subprocess
import sys
import tempfile
from pathlib import Path

CLSID = "{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E9A}"
PROGID = "Tagsift.Progress"
# A million items, in 10 * 10 * 10 branches: some seconds natively, each walk many times the
# quarter second before the line's first rewrite (a build with sanitizers needs a tenth). The one
# number property of each item is converted to its text in memory that the tool allocates, one
# block an item.
ITEMS = 1_000_000


def space():
    return {"depth": 3, "branches": 10, "items": ITEMS // 1000, "properties": 1, "types": ["R8"]}
DISCOVERY = re.compile(rb"\rFinding the columns: (\d+) items so far *")
EXPORT = re.compile(rb"\rWriting the table: (\d+) of (\d+) items \((\d+)%\)"
                    rb"(, about \d+ (s|min|h \d+ min) left)? *")
ERASE = re.compile(rb"\r +\r")
TIMEOUT_SECONDS = 300


def run_on_terminal(tool, argv, env, table_on_terminal=False):
    """Runs the tool with standard error (and, if asked, standard output) on a new
    pseudo-terminal; returns its exit status and every byte the terminal received."""
    master, slave = pty.openpty()
    stdout = slave if table_on_terminal else subprocess.DEVNULL
    child = subprocess.Popen([tool] + argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=slave,
                             env=env)
    os.close(slave)
    received = bytearray()
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the child has closed the terminal
            break
        if not chunk:
            break
        received += chunk
    os.close(master)
    return child.wait(timeout=TIMEOUT_SECONDS), bytes(received)


def screen(data):
    """The lines a terminal shows after these bytes: a carriage return goes back to the line's
    start, a line feed to the next line, anything else overwrites."""
    lines, line, column = [], bytearray(), 0
    for byte in data:
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            lines.append(bytes(line).rstrip(b" "))
            line, column = bytearray(), 0
        else:
            line[column:column + 1] = bytes([byte])
            column += 1
    if line.rstrip(b" "):
        lines.append(bytes(line).rstrip(b" "))
    return lines


def progress_lines(data):
    """The progress texts in the order written, and what is left once they and their erasure
    are taken out."""
    found = []
    pattern = re.compile(DISCOVERY.pattern + b"|" + EXPORT.pattern + b"|" + ERASE.pattern)
    rest = pattern.sub(lambda match: found.append(match) or b"", data)
    return found, rest


def check_walks(name, data, problems):
    """Both walks' lines appear in turn, their counts grow, the export's against the discovery's
    total, and the last thing written is the erasure. Returns the bytes besides the lines."""
    found, rest = progress_lines(data)
    texts = [match.group(0) for match in found]
    discovery = [DISCOVERY.fullmatch(text) for text in texts if DISCOVERY.fullmatch(text)]
    export = [EXPORT.fullmatch(text) for text in texts if EXPORT.fullmatch(text)]
    if not discovery or not export:
        problems.append(f"{name}: {len(discovery)} lines of the discovery walk, "
                        f"{len(export)} of the export walk")
        return rest
    if texts.index(export[0].group(0)) < texts.index(discovery[-1].group(0)):
        problems.append(f"{name}: the walks' lines are mixed")
    counts = [int(m.group(1)) for m in discovery]
    if counts != sorted(counts) or counts[-1] > ITEMS:
        problems.append(f"{name}: discovery counts {counts}")
    counts = [int(m.group(1)) for m in export]
    if counts != sorted(counts) or any(int(m.group(2)) != ITEMS for m in export):
        problems.append(f"{name}: export counts {counts}")
    if any(int(m.group(3)) != int(m.group(1)) * 100 // ITEMS for m in export):
        problems.append(f"{name}: a share that is not the count's")
    if not ERASE.fullmatch(texts[-1]):
        problems.append(f"{name}: the line is not erased last")
    return rest


def main():
    global ITEMS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--items", type=int, default=ITEMS, help="a multiple of 1000")
    args = parser.parse_args()
    ITEMS = args.items
    tool = str(Path(args.tool).resolve())

    problems = []
    with tempfile.TemporaryDirectory(prefix="tagsift-progress-") as folder:
        work = Path(folder)

        def registry(name, scenario):
            (work / f"{name}.json").write_text(json.dumps(scenario), encoding="utf-8")
            path = work / f"{name}.registry"
            path.write_text(f"progid {PROGID} {CLSID}\n"
                            f"inproc {CLSID} {Path(args.sim).resolve()}\n"
                            f"value {CLSID} Scenario {work / (name + '.json')}\n",
                            encoding="utf-8")
            env = dict(os.environ, TAGSIFT_COM_REGISTRY=str(path), LANG="C.UTF-8",
                       LC_ALL="C.UTF-8")
            env.pop("TAGSIFT_SIM_TRACE", None)
            return env

        # The memory for the text of item `item`'s number runs out.
        def failing_at(item):
            return registry(f"failing{item}", {"generate": space(), "faults": {
                "ClientAllocation": {"min_bytes": 1, "after": item}}})

        error = (b"RecursiveBrowseItems:GetItemProperties: Error 8007000E (Not enough memory): "
                 b"(null)")

        # The table on redirected standard output: both walks shown, then nothing left.
        status, data = run_on_terminal(tool, [PROGID], registry("space", {"generate": space()}))
        if status != 0:
            problems.append(f"redirected: exit status {status}")
        rest = check_walks("redirected", data, problems)
        if rest or screen(data):
            problems.append(f"redirected: the terminal keeps {screen(data)!r}, besides the line "
                            f"{rest[:200]!r}")

        # A run that fails in the export walk, the table in a file: the line goes, the error line
        # stands alone.
        status, data = run_on_terminal(tool, [PROGID, os.devnull], failing_at(ITEMS * 3 // 4))
        if status != 0x8007000E & 0xFF:
            problems.append(f"failure: exit status {status}")
        rest = check_walks("failure", data, problems)
        if screen(data) != [error]:
            problems.append(f"failure: the terminal shows {screen(data)!r}")
        # The terminal turns each line feed into CR LF: the tool's CR LF arrives as CR CR LF.
        if not re.search(rb"\r +\r" + re.escape(error) + rb"\r+\n$", data) or \
                rest.strip(b"\r\n") != error:
            problems.append(f"failure: the error line does not follow the erased line alone: "
                            f"{data[-300:]!r}")

        # The table on the same terminal: no line between its lines, although the discovery walk
        # is as long as above. The export fails at its first item, whose line stays cut short.
        status, data = run_on_terminal(tool, [PROGID], failing_at(0), table_on_terminal=True)
        lines = [b"ItemID\tItem Canonical DataType\tEU Units\tItem Description\tHigh EU\t"
                 b"Default Display",
                 b"B0.B0.B0.I0" + error]
        if b"Finding" in data or screen(data) != lines:
            problems.append(f"same terminal: {data[:300]!r}")

    for problem in problems:
        print(f"FAIL {problem}")
    print("ok   progress line under a pseudo-terminal" if not problems else
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
