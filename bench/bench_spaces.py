"""The address spaces that the benchmarks export, as scenarios for the simulation server.

- generated(items, types): the generated space (sim/README.md), eight extra properties per item
  of the given types in turn. Every value of a number type is distinct from every other one, so
  that no text repeats: the worst case for the export's memo of converted texts. (BOOL has only
  two values.)
- plant(items): the demo plant (sim/scenarios/demo.json) served again and again under branches
  Copy0, Copy1, ... (the scenario key `replicate`) until it holds at least `items` items, each
  with its own item ID. Its descriptive values repeat as a real plant's do: measuring ranges,
  alarm limits, scan rates, access rights.
"""

import json
import os

# items = branches ** depth * items per branch
SHAPES = {
    1_000: (1, 10, 100),
    10_000: (2, 10, 100),
    100_000: (2, 10, 1000),
    1_000_000: (3, 10, 1000),
}

GENERATED_TYPES = ["R8", "I4", "BSTR", "BOOL"]

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "scenarios",
                    "demo.json")


def generated(items, types=None):
    """The scenario of a generated space of `items` items (a key of SHAPES)."""
    depth, branches, per_branch = SHAPES[items]
    return {"generate": {"depth": depth, "branches": branches, "items": per_branch,
                         "properties": 8, "types": list(types or GENERATED_TYPES)}}


def count_leaves(branch):
    return len(branch.get("leaves", [])) + sum(count_leaves(b) for b in branch.get("branches", []))


def plant(items):
    """The scenario of the demo plant replicated to at least `items` items, and its item count."""
    with open(DEMO) as f:
        demo = json.load(f)
    per_copy = count_leaves(demo["root"])
    copies = -(-items // per_copy)
    demo["replicate"] = copies
    return demo, copies * per_copy
