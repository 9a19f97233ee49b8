#!/usr/bin/env python3
"""Exports generated address spaces of 10k, 100k and 1M items and prints what it cost.

For each size: the tool's export to a file (best of several runs), its items per second, its peak
resident memory and the table's size, and beside it a bare walk that makes the same server calls
in the same order and writes nothing, so that the tool's own share of the cost shows as a ratio.
Each run is timed and measured by bench/measure (built beside the tool), since a child of Python
carries the interpreter's memory in its peak.

A last row exports a scenario file whose one branch holds 100k leaves (--one-branch): a flat level
as real servers have them, where each GetItemID looks its name up among all the others. Its
times include the server's loading of that file.

    bench/run_bench.py [--build build] [--runs 3] [--sizes 10000,100000,1000000]
                       [--one-branch 100000]

The simulation server runs as it always does, counting every block it hands out through its
malloc spy; both the export and the bare walk pay for that alike.

The figures are printed, never judged: this is not a test.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

CLSID = "{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1EBE}"
PROGID = "Tagsift.Bench"

# items = branches ** depth * items per branch
SHAPES = {
    10_000: (2, 10, 100),
    100_000: (2, 10, 1000),
    1_000_000: (3, 10, 1000),
}


def generated_scenario(items):
    depth, branches, per_branch = SHAPES[items]
    return {"generate": {"depth": depth, "branches": branches, "items": per_branch,
                         "properties": 8, "types": ["R8", "I4", "BSTR", "BOOL"]}}


def one_branch_scenario(items):
    """A tree of one branch that holds every item, each with the four mandatory properties."""
    leaves = [{"name": f"TI{i}", "properties": [
        {"id": 1, "value": {"vt": "I2", "value": 5}},
        {"id": 100, "value": "degC"},
        {"id": 101, "value": f"Tank temperature {i}"},
        {"id": 200, "value": "Faceplate"}]} for i in range(items)]
    return {"root": {"branches": [{"name": "Tanks", "leaves": leaves}]}}


def write_registry(folder, sim, name, scenario_object):
    scenario = os.path.join(folder, f"bench_{name}.json")
    with open(scenario, "w") as f:
        json.dump(scenario_object, f)
    registry = os.path.join(folder, f"registry_{name}")
    with open(registry, "w") as f:
        f.write(f"progid {PROGID} {CLSID}\n")
        f.write(f"inproc {CLSID} {sim}\n")
        f.write(f"value {CLSID} Scenario {scenario}\n")
    return registry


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
    parser.add_argument("--one-branch", type=int, default=100_000,
                        help="leaves of the one-branch tree (0: leave the row out)")
    args = parser.parse_args()

    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    tool = os.path.join(bin_dir, "tagsift")
    bare = os.path.join(bin_dir, "bare_walk")
    sim = os.path.join(bin_dir, "libtagsift_sim.so")
    measure = os.path.join(bin_dir, "measure")
    for path in (tool, bare, sim, measure):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the default preset first")

    sizes = [int(s) for s in args.sizes.split(",") if s]
    print(f"machine: {machine()}")
    print("simulation server: counting its hand-outs (malloc spy), as by default")
    print(f"best of {args.runs} runs")
    print(f"{'items':>9} {'export s':>9} {'items/s':>10} {'peak MiB':>9} {'table MiB':>10}"
          f" {'bare s':>8} {'ratio':>6}")
    export_times = {}
    peaks = {}
    cases = [(str(items), items, generated_scenario(items)) for items in sizes]
    if args.one_branch:
        cases.append((f"{args.one_branch} in one branch", args.one_branch,
                       one_branch_scenario(args.one_branch)))
    with tempfile.TemporaryDirectory() as folder:
        table = os.path.join(folder, "table.txt")
        for label, items, scenario in cases:
            registry = write_registry(folder, sim, label.split()[0] + str(len(label)), scenario)
            env = dict(os.environ, TAGSIFT_COM_REGISTRY=registry)
            env.pop("TAGSIFT_SIM_TRACE", None)
            export_s, peak_kib = best_of(args.runs, measure, [tool, PROGID, table], env)
            size = os.path.getsize(table)
            bare_s, _ = best_of(args.runs, measure, [bare, PROGID], env)
            if label == str(items):
                export_times[items] = export_s
                peaks[items] = peak_kib / 1024
            print(f"{items:>9} {export_s:>9.3f} {items / export_s:>10.0f} {peak_kib / 1024:>9.1f}"
                  f" {size / 2**20:>10.1f} {bare_s:>8.3f} {export_s / bare_s:>6.2f}"
                  f"{'' if label == str(items) else '  ' + label[len(str(items)) + 1:]}")
            os.remove(table)
    for small, large in zip(sizes, sizes[1:]):
        print(f"{large} against {small} items: {export_times[large] / export_times[small]:.2f}"
              f" times the time, {peaks[large] - peaks[small]:+.1f} MiB peak")

if __name__ == "__main__":
    main()
