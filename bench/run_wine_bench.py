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

    bench/run_wine_bench.py [--server inproc,local] [--arch x64,x86] [--runs 2]
                            [--items 100000] [--spaces all|mixes|none] [--servers 40000]
                            [--win64 build-win64] [--win32 build-win32] [--prefix PATH]

`--server inproc` (the default) loads tagsift_sim.dll into each program; `--server local` serves
the same classes from tagsift_sim_local.exe of the same build, so that every server call crosses
a process boundary through the OPC interfaces' proxy/stub (tagsift_opc_ps.dll, registered for the
run). The local server runs for the whole benchmark (`-Control`, as the end-to-end cases have it),
so that no timed run includes the second or so that COM takes to start one. Both kinds at once
(`--server inproc,local`) print one table each. "calls/item" is the number of calls the server
received (its trace, from one more run of the tool) per item, and "items/s" the tool's rate.
`--spaces mixes` leaves out the rows per type, `--spaces none` every export.

`--servers N` times tagsift-servers.exe of each architecture listing N OPC DA classes, registered
in the 64-bit view as run_bench.py's servers row has them (a third by a category, a third by
their ProgID's OPC key, a third both ways), each with a description and a DLL that is there.

The Wine prefix (by default wine-bench-prefix in the win64 build folder) is made on first use
with plain wineboot, and served for the whole run by one wineserver and one headless desktop, as
tests/wine/run.sh does.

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
from run_bench import DA_CATEGORIES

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

    def registry(self, server_kind, dll, exe):
        """The .reg lines that register every class for `server_kind`, and those that remove
        them again."""
        lines, removal = [], []
        for _, progid, clsid, path, _, _ in self.entries:
            key = f"HKEY_CLASSES_ROOT\\CLSID\\{clsid}"
            lines += [f"[{key}]", f'"Scenario"={reg_string(windows_path(path))}']
            if server_kind == "inproc":
                lines += [f"[{key}\\InprocServer32]", f"@={reg_string(windows_path(dll))}",
                          '"ThreadingModel"="Apartment"']
            else:
                command = f'"{windows_path(exe)}" {clsid}'
                lines += [f"[{key}\\LocalServer32]", f"@={reg_string(command)}"]
            lines += [f"[HKEY_CLASSES_ROOT\\{progid}\\CLSID]", f"@={reg_string(clsid)}"]
            removal += [f"[-{key}]", f"[-HKEY_CLASSES_ROOT\\{progid}]"]
        return removal + lines, removal


class LocalServer:
    """tagsift_sim_local.exe -Control: serves one class at a time, as it is told."""

    def __init__(self, wine, arch, exe, folder):
        self.process = subprocess.Popen([wine.loader(arch), str(exe), "-Control"], env=wine.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.report = windows_path(Path(folder, "server-stderr.txt"))

    def ask(self, *fields):
        self.process.stdin.write(("\t".join(fields) + "\n").encode())
        self.process.stdin.flush()
        answer = self.process.stdout.readline().decode().split()
        if answer[:1] != ["ok"]:
            sys.exit(f"local server: {fields[0]} answered {answer!r}")
        return answer[1:]

    def serve(self, clsid, trace=""):
        status = self.ask("serve", clsid, trace, self.report)
        if status != ["00000000"]:
            sys.exit(f"local server: serving {clsid} answered {status}")

    def end(self):
        self.ask("end")

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def timed(wine, arch, argv, env=None):
    """Runs a program under Wine; its wall time in seconds."""
    start = time.perf_counter()
    child = subprocess.run([wine.loader(arch)] + argv, env=env or wine.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if child.returncode != 0 or child.stderr:
        sys.exit(f"{' '.join(argv)} exited with {child.returncode}: "
                 f"{child.stderr.decode(errors='replace')}")
    return seconds


def best_of(runs, wine, arch, argv):
    return min(timed(wine, arch, argv) for _ in range(runs))


def calls(wine, arch, tool, progid, table, folder, local, clsid):
    """The number of calls the server receives during one export: the lines of its trace."""
    trace = Path(folder, "trace.txt")
    trace.unlink(missing_ok=True)
    if local is not None:
        local.serve(clsid, windows_path(trace))
        timed(wine, arch, [str(tool), progid, str(table)])
        local.end()
    else:
        timed(wine, arch, [str(tool), progid, str(table)],
              env=dict(wine.env, TAGSIFT_SIM_TRACE=windows_path(trace)))
    return trace.read_bytes().count(b"\n")


def bench_arch(wine, arch, build, spaces, server, args, folder):
    bin_dir = Path(build, "bin")
    tool, bare = bin_dir / "tagsift.exe", bin_dir / "bare_walk.exe"
    dll, exe = bin_dir / "tagsift_sim.dll", bin_dir / "tagsift_sim_local.exe"
    proxy = bin_dir / "tagsift_opc_ps.dll"
    for path in (tool, bare, dll) + ((exe, proxy) if server == "local" else ()):
        if not path.exists():
            sys.exit(f"missing {path}: build the win64 and win32 presets first")
    lines, removal = spaces.registry(server, dll, exe)
    wine.import_registry(arch, lines, Path(folder, f"register_{arch}.reg"))
    table = Path(folder, "table.txt")
    local = None
    if server == "local":
        wine.run([wine.loader(arch), "regsvr32", "/s", windows_path(proxy)])
        local = LocalServer(wine, arch, exe, folder)
    try:
        print(f"\n{arch}, {server}, best of {args.runs} runs (seconds, Wine's start included)")
        print(f"{'space':<14} {'items':>8} {'tool s':>7} {'bare s':>7} {'ratio':>6}"
              f" {'extra us/item':>14} {'us/value':>9} {'items/s':>8} {'calls/item':>10}")
        for name, progid, clsid, _, items, converted in spaces.entries:
            if args.spaces == "mixes" and name in TYPES:
                continue
            count = calls(wine, arch, tool, progid, table, folder, local, clsid)
            if local is not None:
                local.serve(clsid)
            tool_s = best_of(args.runs, wine, arch, [str(tool), progid, str(table)])
            bare_s = best_of(args.runs, wine, arch, [str(bare), progid])
            if local is not None:
                local.end()
            extra = tool_s - bare_s
            per_item = f"{extra / items * 1e6:>14.2f}" if items else f"{'':>14}"
            per_value = f"{extra / converted * 1e6:>9.2f}" if converted else f"{'':>9}"
            rate = f"{items / tool_s:>8.0f}" if items else f"{'':>8}"
            per_call = f"{count / items:>10.2f}" if items else f"{count:>10}"
            print(f"{name:<14} {items:>8} {tool_s:>7.3f} {bare_s:>7.3f} {tool_s / bare_s:>6.2f}"
                  f" {per_item} {per_value} {rate} {per_call}", flush=True)
            table.unlink(missing_ok=True)
    finally:
        if local is not None:
            local.close()
            wine.run([wine.loader(arch), "regsvr32", "/s", "/u", windows_path(proxy)])
        wine.import_registry(arch, removal, Path(folder, f"unregister_{arch}.reg"))


def server_registry(count, folder):
    """The .reg lines of `count` OPC DA classes with a DLL each (one file per vendor), and those
    that remove them again."""
    lines, removal = [], []
    for vendor in range(97):
        dll = Path(folder, f"vendor{vendor}", "server.dll")
        dll.parent.mkdir(exist_ok=True)
        dll.touch()
    for i in range(count):
        clsid = f"{{B{i:07X}-0000-4000-8000-000000000000}}"
        progid = f"Vendor{i % 97}.Server{i}.1"
        key = f"HKEY_CLASSES_ROOT\\CLSID\\{clsid}"
        dll = windows_path(Path(folder, f"vendor{i % 97}", "server.dll"))
        lines += [f"[{key}]", f'@="Vendor {i % 97} OPC server number {i}"',
                  f"[{key}\\ProgID]", f"@={reg_string(progid)}",
                  f"[{key}\\InprocServer32]", f"@={reg_string(dll)}",
                  f"[HKEY_CLASSES_ROOT\\{progid}\\CLSID]", f"@={reg_string(clsid)}"]
        if i % 3 != 1:
            lines.append(f"[{key}\\Implemented Categories\\{DA_CATEGORIES[i % 2]}]")
        if i % 3 != 0:
            lines.append(f"[HKEY_CLASSES_ROOT\\{progid}\\OPC]")
        removal += [f"[-{key}]", f"[-HKEY_CLASSES_ROOT\\{progid}]"]
    return lines, removal


def bench_servers(wine, arches, builds, count, runs, folder):
    lines, removal = server_registry(count, folder)
    start = time.perf_counter()
    wine.import_registry("x64", removal + lines, Path(folder, "register_servers.reg"))
    print(f"\ntagsift-servers listing {count} OPC DA classes of the 64-bit view, best of {runs}"
          f" runs (registered in {time.perf_counter() - start:.0f} s)")
    print(f"{'arch':<5} {'rows':>7} {'list s':>8}")
    listing = Path(folder, "servers.txt")
    try:
        for arch in arches:
            tool = Path(builds[arch], "bin", "tagsift-servers.exe")
            seconds = best_of(runs, wine, arch, [str(tool), str(listing)])
            rows = listing.read_bytes().count(b"\n") - 1
            print(f"{arch:<5} {rows:>7} {seconds:>8.2f}", flush=True)
    finally:
        wine.import_registry("x64", removal, Path(folder, "unregister_servers.reg"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default="inproc",
                        help="how the programs reach the simulation server: inproc, local, or "
                             "both (inproc,local)")
    parser.add_argument("--spaces", default="all", choices=["all", "mixes", "none"],
                        help="mixes: only the start and the two value mixes; none: no export")
    parser.add_argument("--servers", type=int, default=0,
                        help="OPC DA classes that tagsift-servers lists (0: no servers row)")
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
    servers = args.server.split(",")
    for server in servers:
        if server not in ("inproc", "local"):
            sys.exit(f"unknown server kind {server}: inproc or local")
    prefix = Path(args.prefix or Path(args.win64, "wine-bench-prefix")).resolve()
    wine = Wine(prefix)
    try:
        version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout
        print(f"{version.strip()}, prefix {prefix}, {os.cpu_count()} cores")
        with tempfile.TemporaryDirectory() as folder:
            if args.spaces != "none":
                spaces = Spaces(folder, args.items)
                for arch in arches:
                    for server in servers:
                        bench_arch(wine, arch, builds[arch], spaces, server, args, folder)
            if args.servers:
                bench_servers(wine, arches, builds, args.servers, args.runs, folder)
    finally:
        wine.close()


if __name__ == "__main__":
    main()
