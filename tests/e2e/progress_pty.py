#!/usr/bin/env python3
"""The progress line, with standard error on a terminal: the real tagsift under a pseudo-terminal.

    progress_pty.py --tool PATH --sim PATH

The tool exports a flat list of items from the simulation server with standard error on a
pseudo-terminal, and what the terminal received is checked. Calls that the server answers late
(delay_ms) make a walk outlast the line's first rewrite (a quarter of a second) at a known item,
whatever the machine's speed: the discovery walk's and the export walk's lines appear, each
rewritten in place, and once the run is over the terminal shows what it shows without them:
the closing line that says what was written, or the error line alone, also when the call time
limit ends the run from its watchdog thread. The table goes to the null device, as a redirected
standard output and as a named file. With the table on that same terminal, as standard output or
as a file that names it (/dev/stderr), no line is shown. Standard error that is not a terminal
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
ITEMS = 2000
SLOW_ITEM = 100  # before the 256th item, the first count the walk reports
FAILING_ITEM = 1500
DISCOVERY = re.compile(rb"\rFinding the columns: (\d+) items so far *")
EXPORT = re.compile(rb"\rWriting the table: (\d+) of (\d+) items \((\d+)%\)"
                    rb"(, about \d+ (s|min|h \d+ min) left)? *")
ERASE = re.compile(rb"\r +\r")
CLOSING = re.compile(rb"2000 items, 4 columns written to standard output in \d+\.\d s")
ANY_LINE = re.compile(DISCOVERY.pattern + b"|" + EXPORT.pattern + b"|" + ERASE.pattern)
TIMEOUT_SECONDS = 120


def late(ms, status="0x00000000"):
    return {"status": status, "delay_ms": ms}


def scenario(faults):
    """ITEMS items at the root, each with its data type; `faults` by item number."""
    leaves = [{"name": f"I{i}", "properties": [{"id": 1, "value": {"vt": "R8", "value": i}}]}
              for i in range(ITEMS)]
    for item, item_faults in faults.items():
        leaves[item]["faults"] = item_faults
    return {"root": {"leaves": leaves}}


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


def check_walks(name, data, problems, export_shown=True):
    """The discovery walk's lines, then the export walk's (where `export_shown`): counts that
    grow, the first at the 256th item, the export's out of the discovery's total with its share
    and, after the slow item, an estimate; the erasure last. Returns the bytes besides them."""
    texts = [match.group(0) for match in ANY_LINE.finditer(data)]
    rest = ANY_LINE.sub(b"", data)
    discovery = [DISCOVERY.fullmatch(text) for text in texts if DISCOVERY.fullmatch(text)]
    export = [EXPORT.fullmatch(text) for text in texts if EXPORT.fullmatch(text)]
    if not discovery or bool(export) != export_shown:
        problems.append(f"{name}: {len(discovery)} lines of the discovery walk, "
                        f"{len(export)} of the export walk: {texts!r}")
        return rest
    counts = [int(m.group(1)) for m in discovery]
    if counts[0] != 256 or counts != sorted(counts) or counts[-1] > ITEMS:
        problems.append(f"{name}: discovery counts {counts}")
    if export:
        if texts.index(export[0].group(0)) < texts.index(discovery[-1].group(0)):
            problems.append(f"{name}: the walks' lines are mixed")
        counts = [int(m.group(1)) for m in export]
        if counts[0] != 256 or counts != sorted(counts) or \
                any(int(m.group(2)) != ITEMS for m in export):
            problems.append(f"{name}: export counts {counts}")
        if any(int(m.group(3)) != int(m.group(1)) * 100 // ITEMS for m in export):
            problems.append(f"{name}: a share that is not the count's")
        if not export[0].group(4):
            problems.append(f"{name}: no estimate after a second: {export[0].group(0)!r}")
    if not ERASE.fullmatch(texts[-1]):
        problems.append(f"{name}: the line is not erased last")
    return rest


def check_alone(name, data, line, problems):
    """The terminal shows `line` alone, written after the erased progress line."""
    # The terminal turns each line feed into CR LF: the tool's CR LF arrives as CR CR LF.
    if screen(data) != [line] or not re.search(rb"\r +\r" + re.escape(line) + rb"\r+\n$", data):
        problems.append(f"{name}: the error line does not stand alone after the erased line: "
                        f"{data[-400:]!r}")


# Each walk shows its line at the 256th item; the export's carries an estimate.
SLOW = {"QueryAvailableProperties": late(300), "GetItemProperties": late(1100)}


def redirected(run, problems):
    """The table on redirected standard output: both walks shown, then the closing line alone."""
    status, data = run([PROGID], "complete", {SLOW_ITEM: SLOW})
    if status != 0:
        problems.append(f"redirected: exit status {status}")
    rest = check_walks("redirected", data, problems)
    shown = screen(data)
    if len(shown) != 1 or not CLOSING.fullmatch(shown[0]) or \
            not CLOSING.fullmatch(rest.rstrip(b"\r\n")):
        problems.append(f"redirected: the terminal keeps {shown!r}")


def failure(run, problems):
    """A failure in the export walk, the table in a file: the line goes, the error line stands
    alone."""
    failing = {SLOW_ITEM: SLOW, FAILING_ITEM: {"GetItemProperties": {"status": "0x800706BA"}}}
    status, data = run([PROGID, os.devnull], "failing", failing)
    if status != 0x800706BA & 0xFF:
        problems.append(f"failure: exit status {status}")
    check_walks("failure", data, problems)
    check_alone("failure", data, b"RecursiveBrowseItems:GetItemProperties: Error 800706BA "
                b"(The RPC server is unavailable): (null)", problems)


def time_limit(run, problems):
    """A call that outlives the time limit in the discovery walk: the watchdog thread erases the
    line before it writes the error line. The slow item's delay stays a tenth of the limit, the
    hung call waits until the tool has ended."""
    hung = {SLOW_ITEM: {"QueryAvailableProperties": late(300)},
            FAILING_ITEM: {"QueryAvailableProperties": late(600000, "0x80004005")}}
    status, data = run([PROGID, os.devnull], "hung", hung, TAGSIFT_CALL_TIMEOUT="3")
    if status != 0x8001011F & 0xFF:
        problems.append(f"time limit: exit status {status}")
    check_walks("time limit", data, problems, export_shown=False)
    check_alone("time limit", data, b"RecursiveInitItemProps:QueryAvailableProperties: Error "
                b"8001011F (This operation returned because the timeout period expired): The "
                b"server did not answer within 3 s, the time limit that TAGSIFT_CALL_TIMEOUT "
                b"sets.", problems)


def same_terminal(run, problems):
    """The table on the same terminal: no line between its lines, although the discovery walk is
    as slow as above. The export fails at its first item: the header line, the error line."""
    first_fails = {SLOW_ITEM: {"QueryAvailableProperties": late(300)},
                   0: {"GetItemProperties": {"status": "0x800706BA"}}}
    status, data = run([PROGID], "same", first_fails, table_on_terminal=True)
    shown = screen(data)
    if b"Finding" in data or len(shown) != 2 or not shown[0].startswith(b"ItemID\t") or \
            not shown[1].startswith(b"RecursiveBrowseItems:GetItemProperties: Error 800706BA"):
        problems.append(f"same terminal: {data[:400]!r}")


def terminal_as_file(run, problems):
    """The table in a file that is that terminal: no line either, nor a closing line."""
    status, data = run([PROGID, "/dev/stderr"], "named",
                       {SLOW_ITEM: {"QueryAvailableProperties": late(300)}})
    shown = screen(data)
    if status != 0 or b"Finding" in data or b"written to" in data or \
            not shown[0].startswith(b"ItemID\t") or len(shown) != ITEMS + 1:
        problems.append(f"terminal as a file: status {status}, {data[:400]!r}")


# Each run on its own, so that CTest runs them side by side (--run NAME).
RUNS = {"redirected": redirected, "failure": failure, "time-limit": time_limit,
        "same-terminal": same_terminal, "terminal-as-file": terminal_as_file}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--run", choices=sorted(RUNS), action="append",
                        help="only this run (again for more; default: all)")
    args = parser.parse_args()
    tool = str(Path(args.tool).resolve())

    problems = []
    with tempfile.TemporaryDirectory(prefix="tagsift-progress-") as folder:
        work = Path(folder)

        def run(argv, name, faults, table_on_terminal=False, **env_values):
            (work / f"{name}.json").write_text(json.dumps(scenario(faults)), encoding="utf-8")
            path = work / f"{name}.registry"
            path.write_text(f"progid {PROGID} {CLSID}\n"
                            f"inproc {CLSID} {Path(args.sim).resolve()}\n"
                            f"value {CLSID} Scenario {work / (name + '.json')}\n",
                            encoding="utf-8")
            env = dict(os.environ, TAGSIFT_COM_REGISTRY=str(path), LANG="C.UTF-8",
                       LC_ALL="C.UTF-8", **env_values)
            env.pop("TAGSIFT_SIM_TRACE", None)
            return run_on_terminal(tool, argv, env, table_on_terminal)

        for name in args.run or RUNS:
            RUNS[name](run, problems)

    for problem in problems:
        print(f"FAIL {problem}")
    print("ok   progress line under a pseudo-terminal" if not problems else
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
