#!/usr/bin/env python3
"""Exports address spaces of 10k, 100k and 1M items and prints what it cost.

Two value mixes (bench_spaces.py): the generated space, whose values are all distinct (the worst
case for the export's memo of converted texts), and the demo plant replicated to the size, whose
values repeat as a real plant's do. For each mix and size: the tool's export to a file (best of
several runs), its items per second, its peak resident memory and the table's size, and beside it
a bare walk that makes the same server calls in the same order and writes nothing, so that the
tool's own share of the cost shows as a ratio. Each run is timed and measured by bench/measure
(built beside the tool), since a child of Python carries the interpreter's memory in its peak.

A last row exports a scenario file whose one branch holds 100k leaves (--one-branch): a flat level
as real servers have them, where each GetItemID looks its name up among all the others. Its
times include the server's loading of that file.

The servers row (--servers) lists a registry of that many OPC DA classes with tagsift-servers:
each found by a category, by its ProgID's OPC key (DA 1.0), or both, with a ProgID, a
description and a library each, as a machine with many installed servers has them.

    bench/run_bench.py [--build build] [--runs 3] [--sizes 10000,100000,1000000]
                       [--mixes generated,plant] [--one-branch 100000] [--servers 40000]
    bench/run_bench.py --sizes= --mixes= --one-branch 0         # the servers row alone
    bench/run_bench.py --instructions --sizes 10000   # instruction counts, with valgrind
    bench/run_bench.py --mixes R8,I4,DATE              # one type for all extra properties
    bench/run_bench.py --options="--utf8 --invariant"  # the tool called with these options

The simulation server runs as it always does, counting every block it hands out through its
malloc spy; both the export and the bare walk pay for that alike.

The figures are printed, never judged: this is not a test.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

import bench_spaces

CLSID = "{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1EBE}"
PROGID = "Tagsift.Bench"
MIXES = {"generated": "generated space, every value distinct",
         "plant": "demo plant replicated, values repeating"}


TYPES = ["R8", "I4", "BSTR", "BOOL", "CY", "DATE", "R4", "I8", "UI4"]


def scenario_of(mix, items):
    """The scenario of one mix and size, and the number of items it serves."""
    if mix == "plant":
        return bench_spaces.plant(items)
    if mix in TYPES:
        return bench_spaces.generated(items, [mix]), items
    return bench_spaces.generated(items), items


def one_branch_scenario(items):
    """A tree of one branch that holds every item, each with the four mandatory properties."""
    leaves = [{"name": f"TI{i}", "properties": [
        {"id": 1, "value": {"vt": "I2", "value": 5}},
        {"id": 100, "value": "degC"},
        {"id": 101, "value": f"Tank temperature {i}"},
        {"id": 200, "value": "Faceplate"}]} for i in range(items)]
    return {"root": {"branches": [{"name": "Tanks", "leaves": leaves}]}}


def write_registry(folder, sim, name, scenario):
    path = os.path.join(folder, f"bench_{name}.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    registry = os.path.join(folder, f"registry_{name}")
    with open(registry, "w") as f:
        f.write(f"progid {PROGID} {CLSID}\n")
        f.write(f"inproc {CLSID} {sim}\n")
        f.write(f"value {CLSID} Scenario {path}\n")
    return registry


DA_CATEGORIES = ["{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}",   # 2.0
                 "{CC603642-66D7-48F1-B69A-B625E73652D7}"]   # 3.0


def write_server_registry(folder, count):
    """A registry of `count` OPC DA classes: a third by a category, a third by their ProgID's
    OPC key, a third both ways."""
    path = os.path.join(folder, f"registry_servers_{count}")
    with open(path, "w") as f:
        for i in range(count):
            clsid = f"{{B{i:07X}-0000-4000-8000-000000000000}}"
            progid = f"Vendor{i % 97}.Server{i}.1"
            f.write(f"progid {progid} {clsid}\n"
                    f"description {clsid} Vendor {i % 97} OPC server number {i}\n"
                    f"inproc {clsid} /opt/vendor{i % 97}/server{i}.so\n")
            if i % 3 != 1:
                f.write(f"category {clsid} {DA_CATEGORIES[i % 2]}\n")
            if i % 3 != 0:
                f.write(f"progidkey {progid} OPC\n")
    return path


def servers_row(folder, measure, servers_tool, count, runs):
    env = dict(os.environ, TAGSIFT_COM_REGISTRY=write_server_registry(folder, count))
    listing = os.path.join(folder, "servers.txt")
    seconds, peak_kib = best_of(runs, measure, [servers_tool, listing], env)
    with open(listing, "rb") as f:
        rows = sum(1 for _ in f) - 1
    print(f"\nservers: tagsift-servers listing {count} registered OPC DA classes")
    print(f"{'classes':>9} {'rows':>9} {'list s':>9} {'peak MiB':>9}")
    print(f"{count:>9} {rows:>9} {seconds:>9.3f} {peak_kib / 1024:>9.1f}", flush=True)


def timed_run(measure, argv, env):
    """Runs argv under measure; returns (seconds, peak resident KiB)."""
    child = subprocess.run([measure] + argv, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, check=False)
    if child.returncode != 0:
        sys.exit(f"{measure} failed: {child.stderr.decode(errors='replace')}")
    seconds, peak_kib, code = child.stdout.split()
    if int(code) != 0:
        sys.exit(f"{argv[0]} exited with {code}: {child.stderr.decode(errors='replace')}")
    return float(seconds), int(peak_kib)


def best_of(runs, measure, argv, env):
    results = [timed_run(measure, argv, env) for _ in range(runs)]
    return min(r[0] for r in results), max(r[1] for r in results)


def instructions(argv, env):
    """The instructions that argv executes, counted by callgrind (valgrind)."""
    child = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                           + argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           check=False)
    found = re.search(rb"Collected : (\d+)", child.stderr)
    if child.returncode != 0 or not found:
        sys.exit(f"callgrind of {argv[0]} failed: {child.stderr.decode(errors='replace')}")
    return int(found.group(1))


def count_instructions(folder, sim, tool, options, bare, table, mixes, sizes):
    """Instruction counts of the export and the bare walk, per mix and size: steadier than times
    on a shared machine."""
    print("instructions (callgrind), millions")
    print(f"{'mix':<10} {'items':>9} {'export':>9} {'bare':>9} {'ratio':>6}")
    for mix in mixes:
        for size in sizes:
            scenario, items = scenario_of(mix, size)
            env = dict(os.environ,
                       TAGSIFT_COM_REGISTRY=write_registry(folder, sim, f"{mix}_{size}", scenario))
            env.pop("TAGSIFT_SIM_TRACE", None)
            export = instructions([tool, *options, PROGID, table], env)
            walk = instructions([bare, PROGID], env)
            print(f"{mix:<10} {items:>9} {export / 1e6:>9.1f} {walk / 1e6:>9.1f}"
                  f" {export / walk:>6.2f}", flush=True)


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} cores (nproc {len(os.sched_getaffinity(0))}), {model}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--mixes", default="generated,plant")
    parser.add_argument("--one-branch", type=int, default=100_000,
                        help="leaves of the one-branch tree (0: leave the row out)")
    parser.add_argument("--servers", type=int, default=40_000,
                        help="classes in the registry that tagsift-servers lists (0: no row)")
    parser.add_argument("--options", default="",
                        help="the tool's options, before the server (\"--utf8 --invariant\")")
    parser.add_argument("--instructions", action="store_true",
                        help="count instructions with callgrind instead of timing (small sizes)")
    args = parser.parse_args()

    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    tool = os.path.join(bin_dir, "tagsift")
    bare = os.path.join(bin_dir, "bare_walk")
    sim = os.path.join(bin_dir, "libtagsift_sim.so")
    measure = os.path.join(bin_dir, "measure")
    servers_tool = os.path.join(bin_dir, "tagsift-servers")
    for path in (tool, bare, sim, measure, servers_tool):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the default preset first")

    sizes = [int(s) for s in args.sizes.split(",") if s]
    mixes = [m for m in args.mixes.split(",") if m]
    for mix in mixes:
        if mix not in MIXES and mix not in TYPES:
            sys.exit(f"unknown mix {mix}: one of {', '.join(MIXES)} or a type ({', '.join(TYPES)})")
    print(f"machine: {machine()}")
    print("simulation server: counting its hand-outs (malloc spy), as by default")
    options = args.options.split()
    if options:
        print(f"tool options: {' '.join(options)}")
    if args.instructions:
        with tempfile.TemporaryDirectory() as folder:
            count_instructions(folder, sim, tool, options, bare, os.path.join(folder, "table.txt"),
                               mixes, sizes)
        return
    print(f"best of {args.runs} runs")
    header = (f"{'items':>9} {'export s':>9} {'items/s':>10} {'peak MiB':>9} {'table MiB':>10}"
              f" {'bare s':>8} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as folder:
        table = os.path.join(folder, "table.txt")

        def row(name, scenario, items):
            """Exports one scenario, prints its row; the export's time and peak MiB."""
            registry = write_registry(folder, sim, name, scenario)
            env = dict(os.environ, TAGSIFT_COM_REGISTRY=registry)
            env.pop("TAGSIFT_SIM_TRACE", None)
            export_s, peak_kib = best_of(args.runs, measure, [tool, *options, PROGID, table], env)
            table_bytes = os.path.getsize(table)
            bare_s, _ = best_of(args.runs, measure, [bare, PROGID], env)
            print(f"{items:>9} {export_s:>9.3f} {items / export_s:>10.0f}"
                  f" {peak_kib / 1024:>9.1f} {table_bytes / 2**20:>10.1f} {bare_s:>8.3f}"
                  f" {export_s / bare_s:>6.2f}", flush=True)
            os.remove(table)
            return export_s, peak_kib / 1024

        for mix in mixes:
            what = MIXES.get(mix, "generated space, every extra property of this type")
            print(f"\n{mix}: {what}")
            print(header)
            export_times = {}
            peaks = {}
            for size in sizes:
                scenario, items = scenario_of(mix, size)
                export_times[size], peaks[size] = row(f"{mix}_{size}", scenario, items)
            for small, large in zip(sizes, sizes[1:]):
                print(f"{large} against {small} items: "
                      f"{export_times[large] / export_times[small]:.2f} times the time, "
                      f"{peaks[large] - peaks[small]:+.1f} MiB peak")
        if args.one_branch:
            print(f"\none branch: {args.one_branch} leaves in one branch of a scenario file")
            print(header)
            row("one_branch", one_branch_scenario(args.one_branch), args.one_branch)
        if args.servers:
            servers_row(folder, measure, servers_tool, args.servers, args.runs)

if __name__ == "__main__":
    main()
