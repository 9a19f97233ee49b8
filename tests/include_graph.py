#!/usr/bin/env python3
"""Fails when an #include runs against the direction of the layers.

    include_graph.py [SOURCE_ROOT]

Every `#include "folder/..."` line of the C++ files under src/, sim/, bench/, tests/ and fuzz/ is an
edge from the including file's folder to the named folder. Within src/ the layers are, top down,

    driver -> columns, export -> server -> base -> opc, platform

and a folder may include its own files and those of the layers below it, nothing else: not a
layer above, and not its neighbour on the same layer (columns and export know nothing of each
other). opc stands on platform: its interfaces are declared with COM types. The test programs
under tests/ stand above the driver and may take any layer of src/. The simulation server, the
benchmarks and the companion program tagsift-servers (src/servers_list) are clients of the bottom
layers only, and nothing includes them (the fuzzer, which runs the whole tool against the
simulation server, is a client of everything); a header of a higher layer that a client may
take is listed in CLIENT_EXCEPTIONS, with the reason.

Within a folder the files form no circle either. A header and the files that implement it (foo.h,
foo.cc, foo_posix.cc, foo_win32.cc) are one unit; a unit that includes another may not be
included back by it, through any number of units: scenario.cc including scenario_parse.h, which
includes scenario.h, is such a circle. Tests (*_test.cc, test_*, testdata/) include what they
test and are no unit. A circle that stands for a reason is listed in CIRCLE_EXCEPTIONS.
"""

import re
import sys
from pathlib import Path

# Folder under src/ (and tests/) -> its layer; a higher number is a higher layer.
LAYERS = {"tests": 6, "driver": 5, "columns": 4, "export": 4, "server": 3, "base": 2, "opc": 1, "platform": 0}
CLIENTS = {
    "servers_list": {"servers_list", "base", "opc", "platform"},
    "sim": {"sim", "opc", "platform"},
    "bench": {"opc", "platform"},
    # The fuzzer runs the whole tool against the simulation server in one process.
    "fuzz": {"fuzz", "sim", *LAYERS},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"]+)"', re.MULTILINE)
# Circles of units (see above) that may stand, each as the set of its units, with the reason.
CIRCLE_EXCEPTIONS = {
    frozenset({"src/servers_list/registered_classes", "src/servers_list/server_file"}):
        "registered_classes_win32.cc takes WindowsServerFileNames, whose header names the "
        "ClassServer::Kind of registered_classes.h",
}
PLATFORM_SUFFIXES = ("_posix", "_win32")
SOURCES = ("*.cc", "*.h")


def folder_of(path, root):
    """The folder that a file belongs to: src/<layer>/... -> layer, <client>/... -> client."""
    parts = path.relative_to(root).parts
    return parts[1] if parts[0] == "src" else parts[0]


def allowed(source, target):
    if source in CLIENTS:
        return target in CLIENTS[source]
    return target in LAYERS and (source == target or LAYERS[source] > LAYERS[target])


def unit_of(path, root):
    """The unit of a file ("sim/scenario" for sim/scenario.h and sim/scenario.cc), or None for a
    test."""
    relative = path.relative_to(root)
    stem = relative.stem
    if stem.endswith("_test") or stem.startswith("test_") or "testdata" in relative.parts:
        return None
    for suffix in PLATFORM_SUFFIXES:
        if stem.endswith(suffix):
            stem = stem[:-len(suffix)]
    return (relative.parent / stem).as_posix()


def unit_edges(files, root):
    """unit -> the units whose headers its files include."""
    edges = {}
    for path in files:
        unit = unit_of(path, root)
        if unit is None:
            continue
        for folder, rest in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            for target in (root / "src" / folder / rest, root / folder / rest):
                if target.exists():
                    other = unit_of(target, root)
                    if other is not None and other != unit:
                        edges.setdefault(unit, set()).add(other)
                    break
    return edges


def circles(edges):
    """The sets of units that reach each other through their includes (Tarjan's components)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for other in sorted(edges.get(unit, ())):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in on_stack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            component = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.add(member)
                if member == unit:
                    break
            if len(component) > 1:
                found.append(frozenset(component))

    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    return found


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    files = [
        path
        for top in ("src", "sim", "bench", "tests", "fuzz")
        for pattern in SOURCES
        for path in sorted((root / top).rglob(pattern))
    ]
    bad = []
    edges = set()
    for path in files:
        source = folder_of(path, root)
        relative = path.relative_to(root).as_posix()
        if source not in LAYERS and source not in CLIENTS:
            bad.append(f"{relative}: the folder {source} has no place yet (LAYERS or CLIENTS)")
            continue
        for folder, rest in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            edges.add((source, folder))
            target_path = f"{folder}/{rest}"
            if not allowed(source, folder):
                bad.append(f"{relative}: #include \"{target_path}\" ({source} -> {folder})")
    if not files:
        print(f"no sources under {root}", file=sys.stderr)
        return 2
    for circle in circles(unit_edges(files, root)):
        if circle not in CIRCLE_EXCEPTIONS:
            bad.append("a circle of includes between " + ", ".join(sorted(circle)))
    if bad:
        print("includes against the layers (driver -> columns, export -> server -> base -> opc, "
              "platform; sim and bench take opc and platform only), or in a circle:")
        print("\n".join("  " + line for line in bad))
        return 1
    print(f"{len(files)} files, folder edges: "
          + ", ".join(f"{a}->{b}" for a, b in sorted(edges) if a != b))
    return 0


if __name__ == "__main__":
    sys.exit(main())
