#!/usr/bin/env python3
"""export-all.cmd of the release under Wine's cmd, against the release's demo servers.

    export_all.py RELEASE NATIVE_BUILD

RELEASE is the unpacked zip; NATIVE_BUILD holds bin/tagsift, whose demo tables the exports must
match. The release is copied to a folder whose name holds a blank, parentheses and an ampersand,
and the tables go to another such folder, so that no path in the script may lose its quotes. Runs
in the booted prefix of WINEPREFIX with a desktop running (tests/wine/run.sh), with no OPC server
registered.

  - no folder: the usage line, status 1;
  - the demo DLL registered in the 32-bit view alone: the x86 build exports both servers (the x64
    build cannot load the DLL), status 0, one log line each;
  - registered in the 64-bit view alone, beside a class in the 32-bit view that gives the ProgID
    Tagsift.Demo too (so each build in one run, and a table named by the CLSID), the flat server
    failing in the middle of its table: the other tables replace a stale one, the flat one keeps
    its last good table and its log line gives the status, the lines written and tagsift's error
    line; status 1;
  - the old flat table held open, as Excel holds it: the export succeeds, the replacement fails,
    the old table stays, the new one waits beside it, the log says why; status 1;
  - the list of servers cannot be written: tagsift-servers's status and error line in the log;
  - options after the folder: the tables in their form; one that tagsift refuses, in the log.
"""

import contextlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEMOS = ("Tagsift.Demo", "Tagsift.DemoFlat")
HEADER = b"Time\tServer\tStatus\tItems\tError\r\n"
# A flat address space whose export walk loses the server after two items.
FAILING_FLAT = b"""{"base": "demo.json", "organization": 2,
 "root": {"faults": {"Next": {"flat": {"after": 2, "status": "0x800706BE", "from_call": 2,
                                       "error": {"description": "The plant went offline"}}}},
          "leaves": [{"name": "A"}, {"name": "B"}, {"name": "C"}]}}
"""
# A class of the demo DLL in the 32-bit view alone, whose ProgID is the demo's.
CLASS32 = "{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E32}"
OPC_DA2 = "{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}"
# Holds the file %2 open for writing, as an application that has it open does, until its standard
# input ends; the file %1 says that it does.
HOLD = b'@echo off\r\ncall :hold "%~1" >>"%~2"\r\ngoto :eof\r\n:hold\r\necho held>"%~1"\r\nmore\r\n'


def windows(path):
    return "Z:" + str(path).replace("/", "\\")


def wine(*args, cwd=None, stdin=subprocess.DEVNULL):
    return subprocess.run(["wine", *args], cwd=cwd, stdin=stdin, capture_output=True)


class Check:
    def __init__(self):
        self.failed = False

    def __call__(self, ok, what, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'} export-all.cmd: {what}")
        if not ok:
            self.failed = True
            if detail:
                print("  " + str(detail).replace("\n", "\n  "))


def log_lines(log):
    """The log's lines after its header, each as its fields after the time."""
    data = log.read_bytes() if log.exists() else b""
    if not data.startswith(HEADER):
        return [("no header", data[:80])]
    return [tuple(line.split(b"\t")[1:]) for line in data[len(HEADER):].split(b"\r\n")[:-1]]


def main():
    release, native = Path(sys.argv[1]), Path(sys.argv[2])
    check = Check()
    work = Path(tempfile.mkdtemp(prefix="tagsift-export-all-"))
    tools = work / "Program Files (x86)" / "tagsift & co"
    shutil.copytree(release, tools)
    out = work / "OPC exports (nightly) & more"
    log = out / "export-all.log"
    tables = {name: out / f"{name}.txt" for name in DEMOS}
    native_tables = {name: subprocess.run([str(native / "bin" / "tagsift"), name],
                                          capture_output=True, check=True).stdout
                     for name in DEMOS}

    def export_all(*args):
        run = wine("cmd", "/c", "export-all.cmd", *args, cwd=tools)
        return run.returncode, run.stderr

    def registry(*lines):  # through the 32-bit regedit: the 32-bit view
        path = work / "view32.reg"
        text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"
        path.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
        run = wine("regedit", "/S", windows(path))
        check(run.returncode == 0, f"regedit {lines[0]}", run.stderr)

    def quoted(path):
        return '"' + windows(path).replace("\\", "\\\\") + '"'

    @contextlib.contextmanager
    def held(path):
        (work / "hold.cmd").write_bytes(HOLD)
        flag = work / "held"
        flag.unlink(missing_ok=True)
        holder = subprocess.Popen(["wine", "cmd", "/c", "hold.cmd", "held", windows(path)],
                                  cwd=work, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not flag.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        try:
            yield
        finally:
            holder.communicate(timeout=60)

    def register(arch, on):
        dll = windows(tools / "demo" / arch / "tagsift_sim.dll")
        run = wine("regsvr32", "/s", *([] if on else ["/u"]), dll)
        check(run.returncode == 0, f"regsvr32 {'' if on else '/u '}{arch} demo DLL", run.stderr)

    status, stderr = export_all()
    check((status, stderr) == (1, b"Usage: export-all folder [tagsift options]\r\n"),
          "without a folder: the usage line, status 1", (status, stderr))

    register("x86", True)
    status, stderr = export_all(windows(out))
    register("x86", False)
    lines = log_lines(log)
    check(status == 0 and lines == [(name.encode(), b"00000000", b"97", b"") for name in DEMOS],
          "32-bit DLL: both servers exported by the x86 build, status 0, one log line each",
          (status, stderr, lines))
    for name in DEMOS:
        check(tables[name].read_bytes() == native_tables[name],
              f"{name}.txt holds the native build's table")
    left = sorted(p.name for p in out.iterdir())
    check(left == sorted(["export-all.log"] + [f"{name}.txt" for name in DEMOS]),
          "nothing else is left in the folder", left)

    # The x64 build, the flat server failing after two lines of its table.
    scenario = tools / "demo" / "x64" / "scenarios" / "demo_flat.json"
    good_scenario = scenario.read_bytes()
    scenario.write_bytes(FAILING_FLAT)
    tables["Tagsift.Demo"].write_bytes(b"stale\r\n")
    register("x64", True)
    key = f"HKEY_CLASSES_ROOT\\CLSID\\{CLASS32}"
    registry(f"[{key}]", "@=\"tagsift simulation OPC DA server\"",
             f"\"Scenario\"={quoted(tools / 'demo' / 'x86' / 'scenarios' / 'demo.json')}",
             f"[{key}\\InprocServer32]", f"@={quoted(tools / 'demo' / 'x86' / 'tagsift_sim.dll')}",
             f"[{key}\\VersionIndependentProgID]", "@=\"Tagsift.Demo\"",
             f"[{key}\\Implemented Categories\\{OPC_DA2}]")
    status, stderr = export_all(windows(out))
    registry(f"[-{key}]")
    lines = log_lines(log)[2:]
    demo_line, class32_line, flat_line = lines if len(lines) == 3 else ((), (), ())
    error = re.fullmatch(rb"RecursiveBrowseItems:Next: Error 800706BE \(.*\): The plant went "
                         rb"offline", flat_line[3] if len(flat_line) == 4 else b"")
    check(status == 1 and demo_line == (b"Tagsift.Demo", b"00000000", b"97", b"") and
          class32_line == (CLASS32.encode(), b"00000000", b"97", b"") and flat_line[:3] == (b"Tagsift.DemoFlat", b"800706BE", b"2") and error,
          "a failing server: status 1, its log line gives the status, the lines written and the "
          "error line", (status, stderr, lines))
    check(tables["Tagsift.Demo"].read_bytes() == native_tables["Tagsift.Demo"],
          "the server that exported replaces its stale table")
    by_clsid = out / (CLASS32.strip("{}") + ".txt")
    check(by_clsid.exists() and by_clsid.read_bytes() == native_tables["Tagsift.Demo"],
          "the 32-bit class, exported by the x86 build, has the table named by its CLSID")
    check(tables["Tagsift.DemoFlat"].read_bytes() == native_tables["Tagsift.DemoFlat"],
          "the failing server's last good table is kept")
    partial = out / "Tagsift.DemoFlat.txt.new"
    check(partial.exists() and partial.read_bytes().endswith(b"\r\nA\t\t\t\t\r\nB\t\t\t\t\r\n"),
          "what the failed run wrote stays beside it, in Tagsift.DemoFlat.txt.new")
    scenario.write_bytes(good_scenario)

    # The old flat table open in another program while the export replaces it.
    tables["Tagsift.DemoFlat"].write_bytes(b"last good\r\n")
    with held(tables["Tagsift.DemoFlat"]):
        status, stderr = export_all(windows(out))
    lines = log_lines(log)[5:]
    flat_line = lines[1] if len(lines) == 2 else ()
    replace = re.escape(f"Could not replace {windows(tables['Tagsift.DemoFlat'])}: ".encode())
    check(status == 1 and len(lines) == 2 and lines[0][:3] == (b"Tagsift.Demo", b"00000000", b"97")
          and flat_line[:3] == (b"Tagsift.DemoFlat", b"00000000", b"97") and
          re.fullmatch(replace + rb"\S.*", flat_line[3]),
          "a table held open: status 1, the log line says that it could not be replaced",
          (status, stderr, lines))
    check(tables["Tagsift.DemoFlat"].read_bytes() == b"last good\r\n" and
          partial.read_bytes() == native_tables["Tagsift.DemoFlat"],
          "the held table stays as it was, the new one waits in Tagsift.DemoFlat.txt.new")

    # tagsift-servers cannot write its list: no server is exported.
    with held(out / "export-all.servers.tmp"):
        status, stderr = export_all(windows(out))
    lines = log_lines(log)[7:]
    check(status == 2 and len(lines) == 1 and lines[0][:3] == (b"tagsift-servers", b"00000002", b"0")
          and lines[0][3].startswith(b"Could not open output file: "),
          "a list that cannot be written: tagsift-servers's status and its line in the log",
          (status, stderr, lines))

    # The arguments after the folder reach tagsift as they are: the options' form of each table,
    # and an option tagsift refuses in every server's log line, the tables untouched.
    options = ["--utf8", "--invariant"]
    status, stderr = export_all(windows(out), *options)
    lines = log_lines(log)[8:]
    check(status == 0 and lines == [(name.encode(), b"00000000", b"97", b"") for name in DEMOS],
          "--utf8 --invariant after the folder: status 0, one log line each", (status, stderr, lines))
    for name in DEMOS:
        want = subprocess.run([str(native / "bin" / "tagsift"), *options, name],
                              capture_output=True, check=True).stdout
        check(tables[name].read_bytes() == want, f"{name}.txt holds the native --utf8 --invariant table")
    refused = subprocess.run([str(native / "bin" / "tagsift"), "--bogus", "Tagsift.Demo"],
                             capture_output=True)
    before = {name: tables[name].read_bytes() for name in DEMOS}
    status, stderr = export_all(windows(out), "--bogus")
    register("x64", False)
    lines = log_lines(log)[10:]
    usage = refused.stderr.rstrip(b"\r\n")
    check(refused.returncode == 1 and status == 2 and
          lines == [(name.encode(), b"00000001", b"0", usage) for name in DEMOS] and
          all(tables[name].read_bytes() == before[name] for name in DEMOS),
          "an option tagsift refuses: its usage line for each server, status 2, the tables kept",
          (status, stderr, lines, usage))

    if not check.failed:
        shutil.rmtree(work)
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
