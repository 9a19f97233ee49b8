#!/usr/bin/env python3
"""Checks that run_cases.py --print-actual gives a case back in the form it is written.

    print_actual.py --tool TAGSIFT --sim SIM_LIBRARY

A case that passes is printed as its own keys: its repeats ({"repeat": n, "of": [...]}) and its
output_file stay as they are, so that pasting the print over the case changes nothing. A hung
case's limit stays {hang_limit}, the runner's, whether its run differs or not. Where a
run differs, the case's repeats are folded back into the lines that the run produced, and a
file's new bytes go beside it as NAME.actual. Exits 1, naming what differs, when one does not
hold.
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import run_cases

HERE = Path(__file__).resolve().parent
# Cases whose expectations hold repeats (nested, within a line, of trace lines) or a file.
WRITTEN_FORMS = [
    ("depth.json", "tree-256-levels-deep-completes"),
    ("server_conditions.json", None),  # its first case with a repeat
    ("demo_plant.json", "demo-plant"),
]
EXPECTATION_KEYS = ("stdout", "stdout_file", "stderr", "output", "output_file", "exit", "trace")

B = "ChangeBrowsePosition 2 \"B0\" -> 00000000"
U = "ChangeBrowsePosition 1 \"\" -> 00000000"
# (what the case writes, the lines the run gave, what --print-actual folds them into)
LINE_FOLDS = [
    ([{"repeat": 2, "of": [B]}], [B] * 5, [{"repeat": 5, "of": [B]}]),
    ([{"repeat": 2, "of": [{"repeat": 3, "of": [B]}, U]}], [B, B, U, B, U, U],
     [{"repeat": 2, "of": [B]}, U, B, U, U]),
    ([{"repeat": 3, "of": [B, U]}], [U, B, U, B, U], [U, {"repeat": 2, "of": [B, U]}]),
    ([B, U], [B, B, B], [B, B, B]),  # no repeat written: none made up
    ([{"repeat": 4, "of": [B]}], [B], [B]),  # a run of one is a line
]
# (what the case writes, the text the run gave, what --print-actual folds it into)
TEXT_FOLDS = [
    (["h\r\n", {"repeat": 3, "of": ["B0."]}, "I0\r\n"], "h\r\n" + "B0." * 5 + "I0\r\n",
     ["h\r\n", {"repeat": 5, "of": ["B0."]}, "I0\r\n"]),
    ([{"repeat": 2, "of": ["a\r\n"]}], "x\r\na\r\na\r\na\r\ny", ["x\r\n", {"repeat": 3, "of":
                                                                     ["a\r\n"]}, "y"]),
    (["a\r\n", "b\r\n"], "a\r\nc\r\n", ["a\r\n", "c\r\n"]),
    (None, "one line", "one line"),
]


def check_folds():
    problems = []
    for written, lines, want in LINE_FOLDS:
        got = run_cases.fold_lines(written, lines)
        if got != want:
            problems.append(f"fold_lines({written!r}, {lines!r}): {got!r}, not {want!r}")
        if run_cases.expand(got, "fold") != lines:
            problems.append(f"fold_lines({written!r}, {lines!r}) does not expand to its lines")
    for written, text, want in TEXT_FOLDS:
        got = run_cases.fold_text(written, text)
        if got != want:
            problems.append(f"fold_text({written!r}, {text!r}): {got!r}, not {want!r}")
        if run_cases.expected_bytes(got, "fold") != text.encode("latin-1"):
            problems.append(f"fold_text({written!r}, {text!r}) does not give its text back")
    return problems


def case_of(file_name, name):
    cases = json.loads((HERE / "cases" / file_name).read_text(encoding="utf-8"))
    if name is None:
        return next(case for case in cases if '"repeat"' in json.dumps(case))
    return next(case for case in cases if case["name"] == name)


def printed(args, case_file, name):
    result = subprocess.run(
        [sys.executable, str(HERE / "run_cases.py"), "--tool", args.tool, "--sim", args.sim,
         "--print-actual", name, str(case_file)], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"--print-actual {name} exited {result.returncode}: {result.stderr}")
    return json.loads("{" + result.stdout + "}"), result.stderr


def check_written_forms(args):
    problems = []
    for file_name, name in WRITTEN_FORMS:
        case = case_of(file_name, name)
        keys, _ = printed(args, HERE / "cases" / file_name, case["name"])
        want = {key: case[key] for key in EXPECTATION_KEYS if key in case}
        want.setdefault("stderr", "")
        want.setdefault("exit", 0)
        if "stdout" not in case and "stdout_file" not in case:
            keys.pop("stdout", None)  # printed as "" where the case leaves it at its default
        if keys != want:
            problems.append(f"{case['name']}: printed {json.dumps(keys)[:400]}, written "
                            f"{json.dumps(want)[:400]}")
    return problems


def check_differing_file(args):
    """A run that differs from the case's output_file keeps the key and leaves NAME.actual."""
    case = case_of("demo_plant.json", "demo-plant")
    expected = (HERE / "cases" / case["output_file"]).read_bytes()
    with tempfile.TemporaryDirectory(prefix="tagsift-print-actual-") as folder:
        folder = Path(folder)
        (folder / "case.json").write_text(json.dumps([case]), encoding="utf-8")
        (folder / case["output_file"]).write_bytes(expected[:-1])
        keys, stderr = printed(args, folder / "case.json", case["name"])
        actual = folder / (case["output_file"] + ".actual")
        if keys.get("output_file") != case["output_file"] or "output" in keys:
            return [f"a differing output file is printed as {json.dumps(keys)[:200]}"]
        if not actual.exists() or actual.read_bytes() != expected or actual.name not in stderr:
            return [f"the run's bytes are not in {actual.name}, or not named: {stderr!r}"]
    return []


def check_differing_hang_limit(args):
    """A hung case whose standard error differs is printed with the runner's limit as
    {hang_limit}, as it is written, not as the seconds of this run."""
    case = dict(case_of("server_conditions.json", "hung-get-status-ends-at-the-limit"))
    written = case["stderr"]
    case["stderr"] = written.replace("GetStatus:", "QueryOrganization:")
    with tempfile.TemporaryDirectory(prefix="tagsift-print-actual-") as folder:
        path = Path(folder) / "case.json"
        path.write_text(json.dumps([case]), encoding="utf-8")
        keys, _ = printed(args, path, case["name"])
    if keys.get("stderr") != written:
        return [f"a differing hung case's standard error is printed as {keys.get('stderr')!r}"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    args = parser.parse_args()
    problems = (check_folds() + check_written_forms(args) + check_differing_file(args) +
                check_differing_hang_limit(args))
    for problem in problems:
        print(problem)
    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
