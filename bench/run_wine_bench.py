#!/usr/bin/env python3
"""The Windows product under Wine: tagsift.exe beside bare_walk.exe, x64 and x86.

For each architecture, with the simulation server of the same build, it exports:

- the generated space with all eight extra properties of one type, per type (R8, I4, BSTR,
  BOOL, CY, DATE): what the conversion of that type to text costs the tool;
- the two value mixes of bench_spaces.py: the generated space (R8, I4, BSTR, BOOL, every value
  distinct) and the demo plant replicated to the same size (values repeating as in a real
  plant).

Each export (to a file) and each bare walk (the same server calls, writing nothing) is timed from
the Linux side, best of several runs; the times include the start of the Wine process, which a
run against an empty address space shows as `start`. The ratio tool / bare is the tool's own share
of the cost; "extra" is the tool's time beyond the bare walk per item, and for the per-type rows
per converted value.

    bench/run_wine_bench.py [--server inproc] [--arch x64,x86] [--runs 2] [--items 100000]
                            [--win64 build-win64] [--win32 build-win32] [--prefix PATH]

`--server inproc` (the default and, for now, the only kind) loads tagsift_sim.dll into each
program. The Wine prefix (by default wine-bench-prefix in the win64 build folder) is made on
first use with plain wineboot, and served for the whole run by one wineserver and one headless
desktop, as tests/wine/run.sh does.

The figures are printed, never judged: this is not a test.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import bench_spaces

TYPES = ["R8", "I4", "BSTR", "BOOL", "CY", "DATE"]
EXTRA_PROPERTIES = 8
CLSID_PREFIX = "{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1F"  # + two hex digits and "}"


def windows_path(path):
    """A host path as a Windows program names it: Wine maps the Unix root to drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Wine:
    """One prefix, its wineserver and its desktop for the whole benchmark."""

    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.loader64 = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.desktop = None
        if not Path(prefix, "drive_c").is_dir():
            print(f"making the Wine prefix {prefix}", file=sys.stderr)
            Path(prefix).mkdir(parents=True, exist_ok=True)
            self.run(["wineboot"])
            # Registering before the prefix has settled can leave two service managers.
            self.run(["wineserver", "-w"])
        status = subprocess.run(["wineserver", "-p"], env=self.env).returncode
        if status not in (0, 2):  # 2: a server of this prefix runs already, and serves as well
            sys.exit(f"wineserver -p failed with {status}")
        self.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d",
                  "null", "/f"])
        # One desktop for every program: without it each one starts its own and the caller waits
        # for it to let go of the standard handles.
        self.desktop = subprocess.Popen(["wine", "explorer.exe", "/desktop"], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def run(self, argv):
        subprocess.run(argv, env=self.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def loader(self, arch):
        # The 64-bit loader for x64 programs, so that regedit is the 64-bit one and sees the
        # 64-bit view of HKCR\CLSID; `wine` starts the 32-bit ones.
        return self.loader64 if arch == "x64" else "wine"

    def import_registry(self, arch, lines, path):
        text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"
        Path(path).write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
        self.run([self.loader(arch), "regedit", "/S", windows_path(path)])

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        if self.desktop is not None:
            self.desktop.wait()


class Spaces:
    """The scenarios of one benchmark, each a class of the simulation server."""

    def __init__(self, folder, items):
        self.folder = Path(folder)
        self.entries = []  # (row name, ProgID, CLSID, scenario path, items, converted values)
        empty = {"root": {}}
        self._add("start", empty, 0, 0)
        for vt in TYPES:
            converted = 0 if vt == "BSTR" else items * EXTRA_PROPERTIES
            self._add(vt, bench_spaces.generated(items, [vt]), items, converted)
        self._add("generated mix", bench_spaces.generated(items), items, None)
        scenario, plant_items = bench_spaces.plant(items)
        self._add("plant mix", scenario, plant_items, None)

    def _add(self, name, scenario, items, converted):
        number = len(self.entries)
        progid = f"Tagsift.WineBench{number}"
        clsid = f"{CLSID_PREFIX}{number:02X}}}"
        path = self.folder / f"bench{number}.json"
        path.write_text(json.dumps(scenario))
        self.entries.append((name, progid, clsid, path, items, converted))

    def registry(self, server_kind, dll):
        """The .reg lines that register every class for `server_kind`, and those that remove
        them again."""
        lines, removal = [], []
        for _, progid, clsid, path, _, _ in self.entries:
            key = f"HKEY_CLASSES_ROOT\\CLSID\\{clsid}"
            lines += [f"[{key}]", f'"Scenario"={reg_string(windows_path(path))}']
            if server_kind == "inproc":
                lines += [f"[{key}\\InprocServer32]", f"@={reg_string(windows_path(dll))}",
                          '"ThreadingModel"="Apartment"']
            lines += [f"[HKEY_CLASSES_ROOT\\{progid}\\CLSID]", f"@={reg_string(clsid)}"]
            removal += [f"[-{key}]", f"[-HKEY_CLASSES_ROOT\\{progid}]"]
        return removal + lines, removal


def timed(wine, arch, argv):
    """Runs a program under Wine; its wall time in seconds."""
    start = time.perf_counter()
    child = subprocess.run([wine.loader(arch)] + argv, env=wine.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if child.returncode != 0 or child.stderr:
        sys.exit(f"{' '.join(argv)} exited with {child.returncode}: "
                 f"{child.stderr.decode(errors='replace')}")
    return seconds


def best_of(runs, wine, arch, argv):
    return min(timed(wine, arch, argv) for _ in range(runs))


def bench_arch(wine, arch, build, spaces, args, folder):
    bin_dir = Path(build, "bin")
    tool, bare = bin_dir / "tagsift.exe", bin_dir / "bare_walk.exe"
    dll = bin_dir / "tagsift_sim.dll"
    for path in (tool, bare, dll):
        if not path.exists():
            sys.exit(f"missing {path}: build the win64 and win32 presets first")
    lines, removal = spaces.registry(args.server, dll)
    wine.import_registry(arch, lines, Path(folder, f"register_{arch}.reg"))
    table = Path(folder, "table.txt")
    try:
        print(f"\n{arch}, {args.server}, best of {args.runs} runs (seconds, Wine's start included)")
        print(f"{'space':<14} {'items':>8} {'tool s':>7} {'bare s':>7} {'ratio':>6}"
              f" {'extra us/item':>14} {'us/value':>9}")
        for name, progid, _, _, items, converted in spaces.entries:
            tool_s = best_of(args.runs, wine, arch, [str(tool), progid, str(table)])
            bare_s = best_of(args.runs, wine, arch, [str(bare), progid])
            extra = tool_s - bare_s
            per_item = f"{extra / items * 1e6:>14.2f}" if items else f"{'':>14}"
            per_value = f"{extra / converted * 1e6:>9.2f}" if converted else f"{'':>9}"
            print(f"{name:<14} {items:>8} {tool_s:>7.3f} {bare_s:>7.3f} {tool_s / bare_s:>6.2f}"
                  f" {per_item} {per_value}", flush=True)
            table.unlink(missing_ok=True)
    finally:
        wine.import_registry(arch, removal, Path(folder, f"unregister_{arch}.reg"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default="inproc", choices=["inproc"],
                        help="how the programs reach the simulation server")
    parser.add_argument("--arch", default="x64,x86")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--items", type=int, default=100_000, choices=sorted(bench_spaces.SHAPES))
    parser.add_argument("--win64", default="build-win64")
    parser.add_argument("--win32", default="build-win32")
    parser.add_argument("--prefix", help="the Wine prefix (default: <win64>/wine-bench-prefix)")
    args = parser.parse_args()

    builds = {"x64": args.win64, "x86": args.win32}
    arches = args.arch.split(",")
    for arch in arches:
        if arch not in builds:
            sys.exit(f"unknown architecture {arch}: x64 or x86")
    prefix = Path(args.prefix or Path(args.win64, "wine-bench-prefix")).resolve()
    wine = Wine(prefix)
    try:
        version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout
        print(f"{version.strip()}, prefix {prefix}, {os.cpu_count()} cores")
        with tempfile.TemporaryDirectory() as folder:
            spaces = Spaces(folder, args.items)
            for arch in arches:
                bench_arch(wine, arch, builds[arch], spaces, args, folder)
    finally:
        wine.close()


if __name__ == "__main__":
    main()
