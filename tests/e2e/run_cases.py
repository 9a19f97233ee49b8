#!/usr/bin/env python3
"""End-to-end cases: the real tagsift binary against the simulation server, byte for byte.

    run_cases.py --tool PATH --sim PATH [--platform native|wine] [--arch x64|x86]
                 [--local-server EXE [--server-arch x64|x86]] [--hang-limit SECONDS]
                 [--exe-dir DIR] [-k SUBSTRING] [--shard K/N] [--keep] [--print-actual NAME]
                 [CASE_FILE_OR_DIR ...]

Without case files the runner takes every tests/e2e/cases/*.json. --shard K/N runs the Kth of N
shares of them (every Nth case from the Kth on), so that a long file runs side by side in N
processes. --print-actual NAME runs that one case and prints what it produced (stdout, stderr,
output, exit, trace) as the keys of a case, ready to paste over its expectation once the
difference has been read and found right. The case's own form stays: a list it writes with
{"repeat": n, "of": [...]} keeps those repeats wherever they still run, and an output_file or
stdout_file stays a file name (when the run's bytes differ, they are written beside the file as
NAME.actual, and standard error says so), and a hung case's limit stays {hang_limit}.

--hang-limit SECONDS is the call time limit of the cases that hang a call, {hang_limit} in
them: by default the platform's (hang_limit below), 1 s in process, natively and under Wine,
where every call before the hang takes milliseconds at most, and 10 s against the local server,
where a call before the hang was seen to take longer than a second. A smaller one (0.1) shows
how close those calls come to the limit: each case still ends under its own label, or not.

A case file holds one case object or a list of them. A case (any other key is an error):

  name         unique among all cases; also the seed of the case's class identifier
  about        a sentence saying what the case shows (not read)
  scenario     the simulation server's scenario: an object inline, or a file name, looked up
               in tests/e2e/scenarios/, then in sim/scenarios/. An object with "$base": file
               name is that file (a "base" in it resolved as the server does) with the object's
               other keys laid over it (objects merged key by key, everything else replaced).
               "$at": {"PATH": overlay, ...} lays each overlay over one branch or leaf of the
               tree the same way: PATH is the names from the root joined with "/"
               ("Area1/TI101"; "" is the root itself), the last name a branch's or a leaf's. So
               a case that adds one fault to a shared scenario is

                 {"$base": "two_levels.json",
                  "$at": {"Area1/TI101": {"faults": {"GetItemID": "0x80004005"}}}}
  progid       the ProgID registered for the case's class (default "Tagsift.Test"; null: none)
  server       "sim" (default): the simulation server; "none": the class is registered without
               a server library; "missing": the registry names a library that does not exist;
               "no-entry-point": a library without DllGetClassObject
  args         the arguments after the program name (default ["{progid}"]); placeholders
               {out} (the output file in the case's folder), {tmp} (that folder), {clsid} (the
               class identifier in braces), {clsid_bare} (without them), {progid}, and
               {hang_limit} (the seconds of --hang-limit)
  before       {"relative name": text}: files present in the case's folder before the run
  stdout, stderr, output
               the exact bytes of standard output, standard error and the file {out} (null:
               the file must not exist; key absent: not compared). stdout and stderr default
               to empty.
  output_file  instead of output: a file beside the case file holding the exact bytes
  stdout_file  instead of stdout: the same for standard output
  exit         the status: a number, or the 32-bit HRESULT as a hex string ("0x800401F3");
               the platform maps it to what a parent process sees (default 0)
  trace        the simulation server's call trace, a list of lines (key absent: not compared)
  trace_calls  with trace: compare only the lines whose first word is one of these
  stdout_to    where standard output goes instead of a pipe the runner reads (the case then
               gives no stdout, which could not be compared): "full" (/dev/full, a device that
               refuses every write), "closed" (no standard output at all, as with `>&-`),
               "closed pipe" (a pipe whose reader has gone before the tool writes)
  output_on    "nearly full disk": {out} lies on a disk of its own that has 4 KiB left, so that
               it fills in the middle of the table (a small tmpfs, mounted for the run; where
               the runner cannot mount one, the case is skipped)
  absent       paths (with placeholders) that must not exist after the run
  native_only  true when the case is about our COM substitute rather than about tagsift
  registry_file
               with native_only: the path (with placeholders) that TAGSIFT_COM_REGISTRY names
               instead of the case's registry file, to show a registry that cannot be read
  env          {"NAME": "value"}: environment variables of the tool's run (the tool's own
               settings, such as TAGSIFT_CALL_TIMEOUT, are otherwise unset); the values take
               the placeholders of args, so that a hung case sets TAGSIFT_CALL_TIMEOUT to
               "{hang_limit}"
  under_wine   {"output": ..., ...}: expectation keys that replace the case's under Wine, in
               and out of process: the platform's conversion writes numbers and dates in the
               user locale that LC_ALL in env names, where our substitute knows en-US alone

In the expected standard output {version} stands for the project's version, from
project(VERSION) in CMakeLists.txt; in the expected standard error {hang_limit} stands for the
seconds of --hang-limit ("did not answer within {hang_limit} s"), here and in
local_server.json's entries. A hung case is so written once for every platform.

Expected bytes are written as JSON strings whose characters U+0000..U+00FF stand for the bytes
of the same value (so "25 \\u00b0C\\r\\n" is the bytes 32 35 20 B0 43 0D 0A); a list of strings
is their concatenation. In such a list, and in the list of trace lines, {"repeat": n, "of":
[...]} stands for the items of "of" n times over (and may itself hold repeats):

  "trace": [{"repeat": 256, "of": ["ChangeBrowsePosition 2 \\"B0\\" -> 00000000"]}, ...]

Platforms. Everything that differs between the native build on our COM substitute and the
Windows build under Wine is behind one object with this interface:

  name                       "native" or "wine"
  hang_limit                 the default of --hang-limit, in seconds: ten times the
                             slowest call seen before a hang on this platform, at least
  prepare(cases)             register every case's class once (case.clsid, case.progid,
                             case.server, case.scenario_path, case.home: host paths)
  environment(case)          extra environment variables for the case's run (a dict)
  tool_path(path)            a host path as the tool and the server must be given it
  command(argv)              the command line that runs the tool with these arguments
  exit_status(status)        the exit status that the runner sees when the tool ends with
                             this 32-bit status
  closed_pipe_signal         the signal that ends a process writing to a closed pipe, or None
                             where that write fails like any other (the case's stderr and exit
                             are then compared)
  normalize_stderr(data)     standard error with what the platform decides masked (applied
                             to the expected and the actual bytes alike)
  normalize_trace(data)      the trace as the server wrote it, turned into "\\n"-ended lines
  finish()                   undo what prepare did

and, where a platform has them (the local server's does):

  expectation(case, definition)   the case definition as this platform expects it
  begin_case(case, trace, work)   before the run: the server's trace goes to `trace`
  end_case(case)                  after the run: what the server wrote to its standard error
  merge_stderr(tool, server)      both as one standard error, in the order of a run in process
  summary()                       lines for the end of the run
  look_at_hung_run()               before a run that did not end is ended: lines on what its
                                  processes are doing (for the report of the hang)
  abandon_case(case)              after a run that did not end: lines on what the platform
                                  saw of it (for the report of the hang)
  hung_case_retries               1 where a run that did not end runs once more
  start_failure(run, definition)  why the run's process never became the tool (the platform's
                                  own start failed: the case runs again), or None
  retries                         what the platform tried again, and why (the summary line
                                  names them with the cases that ran again)

The Wine platform lives in wine_platform.py (class WinePlatform(args)), the local server's in
local_server.py (class LocalServerPlatform(args), with --local-server); each is imported only
when it is asked for.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import uuid
from pathlib import Path

from exit_status import linux_exit_status

HERE = Path(__file__).resolve().parent
SOURCE_ROOT = HERE.parent.parent
CASES_DIR = HERE / "cases"
SCENARIO_DIRS = [HERE / "scenarios", SOURCE_ROOT / "sim" / "scenarios"]

# The namespace of the cases' class identifiers: uuid5(this, case name).
CASE_NAMESPACE = uuid.UUID("5b0e6f1c-7d2a-4c3e-9f81-2a6b4d8c0e17")
DEFAULT_PROGID = "Tagsift.Test"
TIMEOUT_SECONDS = 120
HUNG = f"did not end within {TIMEOUT_SECONDS} s"
PLACEHOLDER = re.compile(r"\{(out|tmp|clsid|clsid_bare|progid|hang_limit)\}")
CASE_KEYS = {
    "name", "about", "scenario", "progid", "server", "args", "before", "stdout", "stderr",
    "output", "output_file", "exit", "trace", "trace_calls", "absent", "native_only",
    "stdout_to", "stdout_file", "registry_file", "env", "under_wine", "output_on",
}
# The keys of what a run shows, which under_wine may replace.
EXPECTATION_KEYS = {"stdout", "stdout_file", "stderr", "output", "output_file", "exit"}
# The tool's settings: a case gives them in "env", the caller's environment never.
TOOL_SETTINGS = ("TAGSIFT_STARTUP_WAIT", "TAGSIFT_CALL_TIMEOUT", "TAGSIFT_BUSY_RETRY")
STDOUT_TARGETS = ("full", "closed", "closed pipe")
OUTPUT_DISKS = ("nearly full disk",)
SMALL_DISK_BYTES = 64 * 1024
SMALL_DISK_FREE = 4096


class SmallDisk:
    """A tmpfs of SMALL_DISK_BYTES at `path` for one run, filled until SMALL_DISK_FREE bytes are
    left: the disk fills in the middle of a write, as a real one does."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.path.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={SMALL_DISK_BYTES}", "tmpfs",
                        str(self.path)], check=True, capture_output=True)
        (self.path / "filler").write_bytes(bytes(SMALL_DISK_BYTES - SMALL_DISK_FREE))
        return self

    def __exit__(self, *exception):
        subprocess.run(["umount", str(self.path)], check=True, capture_output=True)


def can_mount_small_disk():
    with tempfile.TemporaryDirectory(prefix="tagsift-disk-") as folder:
        try:
            with SmallDisk(Path(folder) / "disk"):
                return True
        except (OSError, subprocess.CalledProcessError):
            return False


class NativePlatform:
    """The native build: the tool on libtagsift_com, classes in a registry file per case."""

    name = "native"
    # Natively and in process the calls before a hang take microseconds (milliseconds under the
    # sanitizers): a limit of 1 s is a margin of far more than ten times.
    hang_limit = 1

    def __init__(self, args):
        self.tool = str(Path(args.tool).resolve())
        self.sim = str(Path(args.sim).resolve())
        # A library that certainly loads but exports no DllGetClassObject: the COM substitute.
        self.no_entry_point = str(Path(self.sim).parent / "libtagsift_com.so")

    def prepare(self, cases):
        for case in cases:
            lines = []
            if case.progid is not None:
                lines.append(f"progid {case.progid} {case.clsid}")
            library = {
                "sim": self.sim,
                "missing": str(case.home / "no-such-server.so"),
                "no-entry-point": self.no_entry_point,
                "none": None,
            }[case.server]
            if library is not None:
                lines.append(f"inproc {case.clsid} {library}")
            if case.scenario_path is not None:
                lines.append(f"value {case.clsid} Scenario {case.scenario_path}")
            (case.home / "com_registry").write_text("\n".join(lines) + "\n", encoding="utf-8")

    def environment(self, case):
        return {"TAGSIFT_COM_REGISTRY": str(case.home / "com_registry")}

    def tool_path(self, path):
        return str(path)

    def command(self, argv):
        return [self.tool] + argv

    def exit_status(self, status):
        return linux_exit_status(status)

    # Linux keeps its convention for a pipe whose reader has gone: SIGPIPE ends the writer quietly,
    # as it ends cat.
    closed_pipe_signal = signal.SIGPIPE

    def normalize_stderr(self, data):
        return data

    def normalize_trace(self, data):
        return data

    def finish(self):
        pass


def make_platform(args):
    if args.platform == "native":
        return NativePlatform(args)
    sys.path.insert(0, str(HERE))
    if args.local_server:
        from local_server import LocalServerPlatform

        return LocalServerPlatform(args)
    from wine_platform import WinePlatform  # only present where the Windows build is tested

    return WinePlatform(args)


# ---------------------------------------------------------------------------------------------
# Cases.


class CaseError(Exception):
    pass


def expand(items, what):
    """A list with every {"repeat": n, "of": [...]} replaced by the items of "of", n times."""
    if not isinstance(items, list):
        raise CaseError(f"{what}: expected a list")
    expanded = []
    for item in items:
        if isinstance(item, dict):
            if set(item) != {"repeat", "of"} or not isinstance(item["repeat"], int):
                raise CaseError(f'{what}: a repeat is {{"repeat": n, "of": [...]}}, not {item!r}')
            expanded.extend(expand(item["of"], what) * item["repeat"])
        else:
            expanded.append(item)
    return expanded


def expected_bytes(value, what):
    """Bytes from a JSON string (or list of strings) whose characters are the bytes."""
    if isinstance(value, list):
        value = "".join(expand(value, what))
    if not isinstance(value, str):
        raise CaseError(f"{what}: expected a string or a list of strings")
    try:
        return value.encode("latin-1")
    except UnicodeEncodeError as error:
        raise CaseError(f"{what}: character above U+00FF at {error.start}") from None


def parse_status(value):
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        return int(value, 16) if value.lower().startswith("0x") else int(value)
    raise CaseError(f"exit: not a number: {value!r}")


class Case:
    def __init__(self, definition, source):
        self.definition = definition
        self.source = source
        if not isinstance(definition, dict) or "name" not in definition:
            raise CaseError(f"{source}: a case without a name")
        self.name = definition["name"]
        unknown = sorted(set(definition) - CASE_KEYS)
        if unknown:
            raise CaseError(f"{source}: {self.name}: unknown key " + ", ".join(unknown))
        self.clsid = "{" + str(uuid.uuid5(CASE_NAMESPACE, self.name)).upper() + "}"
        self.progid = definition.get("progid", DEFAULT_PROGID)
        self.server = definition.get("server", "sim")
        if self.server not in ("sim", "none", "missing", "no-entry-point"):
            raise CaseError(f"{self.name}: unknown server {self.server!r}")
        stdout_to = definition.get("stdout_to")
        if stdout_to is not None and stdout_to not in STDOUT_TARGETS:
            raise CaseError(f"{self.name}: stdout_to: one of {', '.join(STDOUT_TARGETS)}")
        # Keys that another key leaves uncompared: such an expectation would never be checked.
        if stdout_to is not None and ("stdout" in definition or "stdout_file" in definition):
            raise CaseError(f"{self.name}: stdout is not read when stdout_to sends it elsewhere")
        if "registry_file" in definition and not definition.get("native_only"):
            raise CaseError(f"{self.name}: registry_file is the substitute's: native_only")
        if "stdout" in definition and "stdout_file" in definition:
            raise CaseError(f"{self.name}: stdout and stdout_file both")
        if "trace_calls" in definition and "trace" not in definition:
            raise CaseError(f"{self.name}: trace_calls without a trace to compare")
        variables = definition.get("env", {})
        if not isinstance(variables, dict) or not all(
                isinstance(key, str) and isinstance(value, str) for key, value in variables.items()):
            raise CaseError(f"{self.name}: env: an object of texts")
        if "output" in definition and "output_file" in definition:
            raise CaseError(f"{self.name}: output and output_file both")
        if definition.get("output_on", OUTPUT_DISKS[0]) not in OUTPUT_DISKS:
            raise CaseError(f"{self.name}: output_on: one of {', '.join(OUTPUT_DISKS)}")
        if not set(definition.get("under_wine", {})) <= EXPECTATION_KEYS:
            raise CaseError(f"{self.name}: under_wine: only " + ", ".join(sorted(EXPECTATION_KEYS)))
        self.home = None
        self.scenario_path = None

    def place(self, root):
        """Gives the case its folder under root and writes its scenario there."""
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", self.name)
        self.home = root / safe
        self.home.mkdir()
        scenario = self.definition.get("scenario", {})
        if isinstance(scenario, str):
            self.scenario_path = find_scenario(scenario)
        else:
            scenario = resolve_scenario(scenario)
            self.scenario_path = self.home / "scenario.json"
            self.scenario_path.write_text(json.dumps(scenario, ensure_ascii=True, indent=1))


def resolve_scenario(definition):
    """The scenario object that "$base" and "$at" describe."""
    scenario = {key: value for key, value in definition.items() if key not in ("$base", "$at")}
    if "$base" in definition:
        path = find_scenario(definition["$base"])
        base = json.loads(path.read_text(encoding="utf-8"))
        if "base" in base:  # the server's own "base", named relative to the file's folder
            below = json.loads((path.parent / base.pop("base")).read_text(encoding="utf-8"))
            base = dict(below, **base)
        scenario = merge(base, scenario)
    for path, overlay in definition.get("$at", {}).items():
        node = scenario.setdefault("root", {})
        for depth, name in enumerate(path.split("/") if path else []):
            last = depth == path.count("/")
            found = [child for key in (("branches", "leaves") if last else ("branches",))
                     for child in node.get(key, []) if child.get("name") == name]
            if len(found) != 1:
                what = "no" if not found else "more than one"
                raise CaseError(f"$at {path!r}: {what} branch or leaf {name!r}")
            node = found[0]
        node.update(merge(node, overlay))
    return scenario


def merge(base, overlay):
    if not (isinstance(base, dict) and isinstance(overlay, dict)):
        return overlay
    merged = dict(base)
    for key, value in overlay.items():
        merged[key] = merge(base[key], value) if key in base else value
    return merged


def find_scenario(name):
    for folder in SCENARIO_DIRS:
        path = folder / name
        if path.is_file():
            return path.resolve()
    raise CaseError(f"scenario file {name} not found")


def load_cases(paths):
    cases = []
    for path in paths:
        try:
            data = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError) as error:
            raise CaseError(f"{path}: {error}") from None
        for definition in data if isinstance(data, list) else [data]:
            cases.append(Case(definition, path))
    names = [case.name for case in cases]
    duplicates = sorted({name for name in names if names.count(name) > 1})
    if duplicates:
        raise CaseError("case names used twice: " + ", ".join(duplicates))
    return cases


# ---------------------------------------------------------------------------------------------
# Running and comparing.


def show_difference(what, expected, actual):
    """A report of the first byte where actual differs from expected."""
    at = next(
        (i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
        min(len(expected), len(actual)),
    )
    line = expected[:at].count(b"\n") + 1
    start = max(0, at - 40)
    lines = [
        f"  {what} differs at byte {at} (line {line}); expected {len(expected)} bytes, "
        f"got {len(actual)}",
        f"    expected: {expected[start:at + 40]!r}",
        f"    actual:   {actual[start:at + 40]!r}",
    ]
    if len(expected) + len(actual) <= 1200:
        lines.append(f"    whole expected: {expected!r}")
        lines.append(f"    whole actual:   {actual!r}")
    return "\n".join(lines)


def filter_trace(data, calls):
    if calls is None:
        return data
    kept = [line for line in data.split(b"\n") if line.split(b" ", 1)[0].decode() in calls]
    return b"".join(line + b"\n" for line in kept)


def with_hang_limit(expected, platform):
    """Expected standard error with {hang_limit} as the platform's seconds."""
    return expected.replace(b"{hang_limit}", str(platform.hang_limit).encode("ascii"))


def project_version():
    """The version of project(tagsift VERSION ...) in the top CMakeLists.txt."""
    text = (SOURCE_ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(tagsift VERSION ([0-9.]+)", text)
    if not found:
        raise CaseError("CMakeLists.txt: no project(tagsift VERSION ...)")
    return found.group(1)


def run_until(command, on_hang, timeout, **options):
    """subprocess.run(command, timeout=timeout, **options), calling on_hang() before it ends a
    run that outlives the timeout (while its processes can still be looked at)."""
    with subprocess.Popen(command, **options) as process:
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            on_hang()
            process.kill()
            process.wait()
            raise
        except BaseException:
            process.kill()
            raise
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


def run_tool(command, work, env, stdout_to, on_hang=lambda: None):
    """Runs the tool with standard output where stdout_to says (None: a pipe that is read)."""
    options = dict(cwd=work, env=env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def run(**more):
        return run_until(command, on_hang, TIMEOUT_SECONDS, **options, **more)

    if stdout_to is None:
        return run(stdout=subprocess.PIPE)
    if stdout_to == "full":
        with open("/dev/full", "wb") as full:
            return run(stdout=full)
    if stdout_to == "closed":
        # Standard output is closed in the child, after it has been set up and before the tool
        # (or Wine's loader) starts.
        return run(stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return run(stdout=writer)
    finally:
        os.close(writer)


class HungRun(list):
    """The problems of a run that did not end in time: HUNG, then what the run left behind (how
    far the tool had got, what the server says), so that a hang can be told from another."""

    def __init__(self, details):
        super().__init__(["  " + HUNG] + [f"    {line}" for line in details])
        self.details = details


def last_line(data):
    lines = data.replace(b"\r", b"").rstrip(b"\n").split(b"\n")
    return lines[-1].decode("latin-1") if lines[-1] else None


def what_a_hung_run_left(error, said, trace_path):
    """What the tool had written when it was ended, what the platform `said` of the run, and the
    last call that the server traced."""
    stdout, stderr = error.stdout or b"", error.stderr or b""
    details = [f"the tool had written {len(stdout)} bytes of standard output and "
               f"{len(stderr)} of standard error" +
               (f", the last: {last_line(stderr)!r}" if stderr else "")] + said
    trace = trace_path.read_bytes() if trace_path.exists() else b""
    if trace:
        details.append(f"the server's last traced call: {last_line(trace)!r}")
    return details


class Run:
    """What one run of a case produced: its exit status and the bytes it left."""

    def __init__(self, returncode, stdout, stderr, output, trace):
        self.definition = None  # the case as the platform expects it (run_case sets it)
        self.returncode = returncode
        self.stdout = stdout  # None where standard output went elsewhere
        self.stderr = stderr
        self.output = output  # None where the run left no output file
        self.trace = trace


def case_expectation(case, platform):
    if hasattr(platform, "expectation"):
        return platform.expectation(case, case.definition)
    return case.definition


def run_case(case, platform):
    """Runs the case once in a fresh run folder; a Run, or a list of problems for a run that
    did not happen or did not end."""
    definition = case_expectation(case, platform)
    work = case.home / "run"
    if work.exists():
        shutil.rmtree(work)
    work.mkdir()
    if definition.get("output_on"):
        with SmallDisk(work / "disk"):
            run = run_in_folder(case, platform, definition, work, work / "disk" / "out.txt")
    else:
        run = run_in_folder(case, platform, definition, work, work / "out.txt")
    if isinstance(run, Run):
        run.definition = definition
    return run


def run_in_folder(case, platform, definition, work, out_path):
    """run_case in its fresh folder `work`, the output file at `out_path`."""
    trace_path = work / "trace.txt"
    values = {
        "out": platform.tool_path(out_path),
        "tmp": platform.tool_path(work),
        "clsid": case.clsid,
        "clsid_bare": case.clsid[1:-1],
        "progid": case.progid if case.progid is not None else "",
        "hang_limit": str(platform.hang_limit),
    }

    def fill(text):
        return PLACEHOLDER.sub(lambda match: values[match.group(1)], text)

    case.fill = fill
    for name, text in definition.get("before", {}).items():
        (work / name).write_bytes(expected_bytes(text, f"before[{name}]"))

    env = dict(os.environ)
    for name in ("TAGSIFT_COM_REGISTRY",) + TOOL_SETTINGS:
        env.pop(name, None)
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env["TAGSIFT_SIM_TRACE"] = platform.tool_path(trace_path)
    env.update(platform.environment(case))
    if "registry_file" in definition:
        env["TAGSIFT_COM_REGISTRY"] = fill(definition["registry_file"])
    env.update({name: fill(value) for name, value in definition.get("env", {}).items()})

    argv = [fill(arg) for arg in definition.get("args", ["{progid}"])]
    if hasattr(platform, "begin_case"):
        platform.begin_case(case, trace_path, work)
    said = []  # what the platform saw of a run that did not end, before and after it ended it
    looks = getattr(platform, "look_at_hung_run", lambda: [])
    try:
        result = run_tool(platform.command(argv), work, env, definition.get("stdout_to"),
                          on_hang=lambda: said.extend(looks()))
    except subprocess.TimeoutExpired as error:
        if hasattr(platform, "abandon_case"):
            said += platform.abandon_case(case)
        return HungRun(what_a_hung_run_left(error, said, trace_path))
    except OSError as error:
        return [f"  could not run {argv!r}: {error}"]
    stderr = result.stderr
    if hasattr(platform, "end_case"):
        stderr = platform.merge_stderr(stderr, platform.end_case(case))
    trace = platform.normalize_trace(trace_path.read_bytes()) if trace_path.exists() else b""
    return Run(result.returncode, result.stdout, stderr,
               out_path.read_bytes() if out_path.exists() else None,
               filter_trace(trace, definition.get("trace_calls")))


def compare_run(case, platform, run):
    """The problems of a run against what the case expects (empty: it passed)."""
    definition = case_expectation(case, platform)
    problems = []
    stdout_to = definition.get("stdout_to")
    quiet_signal = platform.closed_pipe_signal if stdout_to == "closed pipe" else None
    if quiet_signal is not None:
        want_exit = -quiet_signal
    else:
        want_exit = platform.exit_status(parse_status(definition.get("exit", 0)))
    if run.returncode != want_exit:
        problems.append(f"  exit status: expected {want_exit}, got {run.returncode}")

    if stdout_to is None:
        if "stdout_file" in definition:
            want = (case.source.parent / definition["stdout_file"]).read_bytes()
        else:
            want = expected_bytes(definition.get("stdout", ""), "stdout")
        want = want.replace(b"{version}", project_version().encode("ascii"))
        if run.stdout != want:
            problems.append(show_difference("stdout", want, run.stdout))

    want = b"" if quiet_signal is not None else expected_bytes(definition.get("stderr", ""), "stderr")
    want = platform.normalize_stderr(with_hang_limit(want, platform))
    got = platform.normalize_stderr(run.stderr)
    if got != want:
        problems.append(show_difference("stderr", want, got))

    if "output_file" in definition:
        want = (case.source.parent / definition["output_file"]).read_bytes()
    elif "output" in definition:
        want = None if definition["output"] is None else expected_bytes(definition["output"], "output")
    else:
        want = False
    if want is None and run.output is not None:
        problems.append("  the output file exists but should not")
    elif want not in (None, False):
        if run.output is None:
            problems.append("  the output file was not created")
        elif run.output != want:
            problems.append(show_difference("output file", want, run.output))

    if "trace" in definition:
        lines = expand(definition["trace"], "trace")
        want = b"".join(expected_bytes(line, "trace") + b"\n" for line in lines)
        if run.trace != want:
            problems.append(show_difference("trace", want, run.trace))

    for path in definition.get("absent", []):
        if Path(case.fill(path)).exists():
            problems.append(f"  {case.fill(path)} exists but should not")
    return problems


# How often a case runs when its process never became the tool (a start that the platform lost).
START_ATTEMPTS = 3


def check_case(case, platform, keep):
    """Runs the case and compares; the problems (empty: it passed). A run whose process the
    platform lost before the tool ran (start_failure) runs again, and says why: its status and
    bytes are the platform's, not the tool's."""
    start_failure = getattr(platform, "start_failure", lambda run, definition: None)
    for attempt in range(START_ATTEMPTS):
        run = run_case(case, platform)
        if isinstance(run, list):
            return run
        lost = start_failure(run, run.definition)
        if lost is None:
            break
        if attempt + 1 < START_ATTEMPTS:
            platform.note_retry(f"{case.name}: the tool's start ({lost})")
    problems = compare_run(case, platform, run)
    if problems and lost is not None:
        problems.insert(0, f"  the tool's process did not start, {START_ATTEMPTS} times: {lost}")
    if not problems and not keep:
        shutil.rmtree(case.home / "run")
    return problems


def as_case_text(data):
    """Bytes as a case writes them: one JSON string per line, each character one byte."""
    text = data.decode("latin-1")
    lines = re.findall(r"[^\n]*\n|[^\n]+", text)
    return "".join(lines) if len(lines) <= 1 else lines


def exit_as_case_writes_it(case, platform, returncode):
    """The case's own exit value when the run ended with it (a status the platform maps, such as
    an HRESULT on Linux, cannot be read back from what the runner sees), else the status seen."""
    definition = case_expectation(case, platform)
    expected = definition.get("exit", 0)
    try:
        if platform.exit_status(parse_status(expected)) == returncode:
            return expected
    except CaseError:
        pass
    return returncode


def repeats_of(written):
    """Every {"repeat": n, "of": [...]} that a case's list holds, at any depth: (its "of", what
    one round of it expands to)."""
    found = []
    for item in written if isinstance(written, list) else []:
        if isinstance(item, dict) and "of" in item:
            found.append((item["of"], expand(item["of"], "repeat")))
            found.extend(repeats_of(item["of"]))
    return found


def longest_repeat(units, at, stands):
    """Of the `units` (each a "of" and its round), the one that stands the most times over
    from `at` on, twice at least, where `stands(start, unit)` tells whether it stands at start:
    (of, times, items covered), or None."""
    best = None
    for of, unit in units:
        if not unit:
            continue
        times = 0
        while stands(at + times * len(unit), unit):
            times += 1
        if times >= 2 and (best is None or times * len(unit) > best[2]):
            best = (of, times, times * len(unit))
    return best


def fold_lines(written, lines):
    """Trace lines with the runs of the case's repeats folded back in."""
    units = repeats_of(written)
    folded, at = [], 0
    while at < len(lines):
        best = longest_repeat(units, at, lambda start, unit: lines[start:start + len(unit)] == unit)
        if best is None:
            folded.append(lines[at])
            at += 1
        else:
            folded.append({"repeat": best[1], "of": best[0]})
            at += best[2]
    return folded


def fold_text(written, text):
    """Text as a case's list of strings, one a line, with the runs of the case's repeats folded
    back in; the text alone (as_case_text) where none of them runs."""
    units = [(of, "".join(unit)) for of, unit in repeats_of(written)
             if all(isinstance(piece, str) for piece in unit)]
    folded, literal, at = [], "", 0
    while at < len(text):
        best = longest_repeat(units, at, lambda start, unit: text.startswith(unit, start))
        if best is None:
            literal += text[at]
            at += 1
            if literal.endswith("\n"):
                folded.append(literal)
                literal = ""
            continue
        if literal:
            folded.append(literal)
            literal = ""
        folded.append({"repeat": best[1], "of": best[0]})
        at += best[2]
    if literal:
        folded.append(literal)
    return folded if any(isinstance(item, dict) for item in folded) else as_case_text(
        text.encode("latin-1"))


def bytes_as_written(written, data, same):
    """Bytes as the case writes them: its own text where `same(its bytes, data)` holds, else
    the text of `data` with the case's repeats folded back in."""
    if written is not None:
        try:
            if same(expected_bytes(written, "case"), data):
                return written
        except CaseError:
            pass
    return fold_text(written, data.decode("latin-1"))


def file_as_written(case, name, data, key):
    """The name of a case's file of expected bytes; when the run's bytes differ, they are
    written beside it as NAME.actual, and a line on standard error says so."""
    path = case.source.parent / name
    if path.read_bytes() != data:
        actual = path.with_name(path.name + ".actual")
        actual.write_bytes(data)
        print(f"{key}: {name} differs; what the run wrote is in {actual}", file=sys.stderr)
    return name


def actual_keys(case, platform, run):
    """The expectation keys of a case as this run fills them, in the order cases write them and
    in the case's own form where the run matches it (its repeats, its files)."""
    definition = case_expectation(case, platform)
    version = project_version().encode("ascii")
    keys = {}
    if run.stdout is not None:
        if "stdout_file" in definition:
            keys["stdout_file"] = file_as_written(case, definition["stdout_file"], run.stdout,
                                                  "stdout_file")
        else:
            keys["stdout"] = bytes_as_written(
                definition.get("stdout"), run.stdout,
                lambda want, got: want.replace(b"{version}", version) == got)
    keys["stderr"] = bytes_as_written(
        definition.get("stderr"), run.stderr,
        lambda want, got: platform.normalize_stderr(with_hang_limit(want, platform)) ==
        platform.normalize_stderr(got))
    if any("{hang_limit}" in value for value in definition.get("env", {}).values()):
        keys["stderr"] = hang_limit_written(keys["stderr"], platform)
    if "output_file" in definition and run.output is not None:
        keys["output_file"] = file_as_written(case, definition["output_file"], run.output,
                                              "output_file")
    elif "output" in definition or "output_file" in definition or run.output is not None:
        keys["output"] = None if run.output is None else bytes_as_written(
            definition.get("output"), run.output, lambda want, got: want == got)
    keys["exit"] = exit_as_case_writes_it(case, platform, run.returncode)
    if "trace" in definition:
        lines = run.trace.decode("latin-1").split("\n")[:-1]
        written = definition["trace"]
        try:
            same = expand(written, "trace") == lines
        except CaseError:
            same = False
        keys["trace"] = written if same else fold_lines(written, lines)
    return keys


def hang_limit_written(written, platform):
    """Standard error as a case writes it, the limit of a case whose limit is the runner's
    written as {hang_limit} again, so that the print holds on every platform."""
    said = f"within {platform.hang_limit} s,"
    if isinstance(written, list):
        return [hang_limit_written(item, platform) for item in written]
    if isinstance(written, str):
        return written.replace(said, "within {hang_limit} s,")
    return written  # a repeat: its text is the case's own


def print_actual(case, platform):
    """Prints what the case produced as the keys of a case, ready to paste over its own."""
    run = run_case(case, platform)
    if isinstance(run, list):
        print("\n".join(run), file=sys.stderr)
        return 1
    keys = actual_keys(case, platform, run)
    text = ",\n".join(f"  {json.dumps(key)}: {as_case_json(value, 2)}" for key, value in keys.items())
    # Control characters as escapes, as the cases write them; printable Latin-1 as it is.
    text = re.sub("[\x7f-\xa0]", lambda match: f"\\u{ord(match.group()):04x}", text)
    print(text)  # the keys alone, without the braces
    return 0


def as_case_json(value, indent):
    """JSON as the cases lay it out: a list one item a line, a repeat on one line where it fits
    in 100 columns, else its items on lines of their own."""
    pad = " " * (indent + 2)
    if isinstance(value, dict) and set(value) == {"repeat", "of"}:
        items = [as_case_json(item, indent + 2) for item in value["of"]]
        line = f'{{"repeat": {value["repeat"]}, "of": [{", ".join(items)}]}}'
        if indent + len(line) <= 100 and "\n" not in line:
            return line
        return (f'{{"repeat": {value["repeat"]}, "of": [\n' + ",\n".join(pad + item for item in items)
                + "\n" + " " * indent + "]}")
    if isinstance(value, list) and value:
        return ("[\n" + ",\n".join(pad + as_case_json(item, indent + 2) for item in value) + "\n"
                + " " * indent + "]")
    return json.dumps(value, ensure_ascii=False)


def shard_of(text):
    """K/N, 1 <= K <= N, as (K, N)."""
    found = re.fullmatch(r"([1-9][0-9]*)/([1-9][0-9]*)", text)
    if not found or int(found.group(1)) > int(found.group(2)):
        raise argparse.ArgumentTypeError(f"not K/N with 1 <= K <= N: {text!r}")
    return int(found.group(1)), int(found.group(2))


def hang_limit_of(text):
    """Seconds, a decimal fraction allowed, at least a millisecond: as the tool's line names
    them ("%g"), which is also how the setting is given."""
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)?", text) or float(text) < 0.001:
        raise argparse.ArgumentTypeError(f"not a number of seconds from 0.001 on: {text!r}")
    return f"{float(text):g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True, help="the tagsift binary")
    parser.add_argument("--sim", required=True, help="the simulation server library")
    parser.add_argument("--platform", choices=["native", "wine"], default="native")
    parser.add_argument("--arch", choices=["x64", "x86"], default="x64")
    parser.add_argument("--exe-dir", help="Wine: the folder of the Windows build")
    parser.add_argument("--local-server", help="Wine: serve every case from this local server "
                        "EXE (tagsift_sim_local.exe) instead of the DLL")
    parser.add_argument("--server-arch", choices=["x64", "x86"],
                        help="Wine: the local server's architecture (default --arch)")
    parser.add_argument("--hang-limit", type=hang_limit_of, metavar="SECONDS",
                        help="the call time limit of the cases that hang a call, {hang_limit} "
                        "in them (default: the platform's, 1 s natively, 10 s under Wine)")
    parser.add_argument("-k", dest="pattern", help="run only cases whose name holds this")
    parser.add_argument("--shard", type=shard_of, metavar="K/N",
                        help="run only every Nth case, from the Kth on")
    parser.add_argument("--keep", action="store_true", help="keep every case's folder")
    parser.add_argument("--print-actual", metavar="NAME",
                        help="run only the case of this name and print what it produced as "
                        "the keys of a case (stdout, stderr, output, exit, trace), ready to "
                        "paste over its expectation")
    parser.add_argument("paths", nargs="*", type=Path)
    args = parser.parse_args()

    files = []
    for path in args.paths or [CASES_DIR]:
        files.extend(sorted(path.glob("*.json")) if path.is_dir() else [path])
    try:
        cases = load_cases(files)
    except CaseError as error:
        print(f"error: {error}", file=sys.stderr)
        return 2
    if args.pattern:
        cases = [case for case in cases if args.pattern in case.name]
    if args.shard:
        share, shares = args.shard
        cases = cases[share - 1::shares]
    if args.print_actual is not None:
        cases = [case for case in cases if case.name == args.print_actual]
        if not cases:
            print(f"error: no case named {args.print_actual!r}", file=sys.stderr)
            return 2

    platform = make_platform(args)
    if args.hang_limit is not None:
        platform.hang_limit = args.hang_limit
    root = Path(tempfile.mkdtemp(prefix="tagsift-e2e-"))
    failed, skipped, passed = [], [], 0
    retries = []  # what ran again, and why
    try:
        runnable = []
        small_disk = None
        for case in cases:
            if case.definition.get("output_on") and small_disk is None:
                small_disk = can_mount_small_disk()
            if case.definition.get("native_only") and platform.name != "native":
                skipped.append(f"{case.name} (native only)")
            elif case.definition.get("output_on") and not small_disk:
                skipped.append(f"{case.name} (mounting a small disk needs root)")
            else:
                try:
                    case.place(root)
                except CaseError as error:
                    print(f"error: {case.name}: {error}", file=sys.stderr)
                    return 2
                runnable.append(case)
        platform.prepare(runnable)
        if args.print_actual is not None:
            if not runnable:
                print(f"error: {args.print_actual} is not run on this platform", file=sys.stderr)
                return 2
            status = print_actual(runnable[0], platform)
            shutil.rmtree(root, ignore_errors=True)
            return status
        for case in runnable:
            try:
                problems = check_case(case, platform, args.keep)
                if isinstance(problems, HungRun) and getattr(platform, "hung_case_retries", 0):
                    # A platform that knows its runs to hang now and then through no fault of
                    # the tool's says so; the case runs once more, and a second hang fails it.
                    # Why it ran again is said here and in the summary, so that a hang that
                    # comes back is seen rather than absorbed.
                    print(f"again {case.name}: the first run {HUNG}")
                    print("\n".join(problems[1:]))
                    retries.append(f"{case.name} ({HUNG})")
                    problems = check_case(case, platform, args.keep)
            except (CaseError, RuntimeError) as error:  # RuntimeError: a platform's own trouble
                problems = [f"  {error}"]
            if problems:
                failed.append(case.name)
                print(f"FAIL {case.name} ({case.source.name})")
                print("\n".join(problems))
                print(f"  folder: {case.home}")
            else:
                passed += 1
                print(f"ok   {case.name}")
    finally:
        platform.finish()
    for line in skipped:
        print(f"skip {line}")
    for line in getattr(platform, "summary", lambda: [])():
        print(line)
    retries += getattr(platform, "retries", [])
    tried_again = "; tried again: " + ", ".join(retries) if retries else ""
    print(f"{passed} passed, {len(failed)} failed, {len(skipped)} skipped{tried_again}")
    log = os.environ.get("TAGSIFT_E2E_RETRIES")
    if retries and log:  # a suite of several runs names them all at its end (tests/wine/run.sh)
        server = f", {args.server_arch or args.arch} server" if args.local_server else ""
        with open(log, "a", encoding="utf-8") as lines:
            lines.write(f"{args.platform} {args.arch}{server}: {', '.join(retries)}\n")
    if not failed and not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
