#!/usr/bin/env python3
"""End-to-end cases of tagsift-servers: the real program against a class registry, byte for byte.

    servers_list.py --tool PATH --sim PATH [--sim32 PATH] [--platform native|wine]
                    [--arch x64|x86] [-k SUBSTRING] [CASE_FILE]

Without a case file the runner takes servers_list.json beside it. Natively each case gets a
registry file of its own; under Wine its classes are written into the prefix's registry, in the
32-bit view, the 64-bit view or both, and removed again afterwards. A case:

  name        unique
  about       what the case shows (not read)
  platforms   where it runs: a list of "native" and "wine" (default both)
  registry    native: the lines of the substitute's registry file; null (the default without
              "classes") runs against the build's own registry, beside libtagsift_com
  registry_file
              native: the path (with placeholders) that TAGSIFT_COM_REGISTRY names instead,
              for a registry that cannot be read
  classes     wine: a list of {"clsid": "{...}", "views": {"64": KEYS, "32": KEYS}}, KEYS being
              {"subkey of HKCR\\CLSID\\{...}" ("" for the class key): its default value, or null
              for a key without one}
  progids     wine: {"ProgID": KEYS}, KEYS the subkeys of HKCR\\<ProgID> as above; ProgID keys
              are shared by both views
  files       files made (empty, with their folders) before the case: paths with placeholders
  demo        wine: true registers the simulation server DLLs (--sim, --sim32) with regsvr32
              before the case and unregisters them after it
  args        the arguments after the program name (default none)
  rows        the expected table: a list of rows of seven fields, after the header line; or
  stdout      the exact bytes of standard output (default empty)
  stdout_to   instead of stdout: "full" (/dev/full) or "closed" (no standard output), as in
              run_cases.py
  stderr      the exact bytes of standard error (default empty); under Wine the system's message
              text in an error line is masked
  output      the exact bytes of the file {out} (key absent: not compared)
  exit        the status: a number, or the 32-bit HRESULT as a hex string

Placeholders in the registry lines, the arguments and the expected bytes: {tmp} (the case's
folder), {out} (a file in it), {dir} (the case's folder as the program names it: under Wine its
Z: path), {sim} and {sim32} (the server DLLs as the registry names them),
{version} (the project's version, from project(VERSION) in CMakeLists.txt). Expected bytes are
JSON strings whose characters U+0000..U+00FF stand for the bytes of the same value.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from run_cases import (  # noqa: E402  (the cases' byte rules are shared)
    CaseError,
    NativePlatform,
    expected_bytes,
    parse_status,
    project_version,
    run_tool,
    show_difference,
)

HEADER = ["ProgID", "CLSID", "Description", "DA Versions", "Server Type", "Server Path",
          "Registry View"]
CASE_KEYS = {"name", "about", "platforms", "registry", "registry_file", "classes", "progids",
             "files", "demo", "args", "rows", "stdout", "stderr", "output", "exit", "stdout_to"}
PLACEHOLDER = re.compile(r"\{(tmp|out|dir|sim|sim32|version)\}")
TIMEOUT_SECONDS = 120


class Native:
    name = "native"

    def __init__(self, args):
        self.tool = str(Path(args.tool).resolve())
        self.sim = str(Path(args.sim).resolve())
        self.sim32 = self.sim

    def register(self, case, fill):
        if "registry_file" in case:
            return {"TAGSIFT_COM_REGISTRY": fill(case["registry_file"])}
        registry = case.get("registry")
        if registry is None:
            return {}
        path = Path(fill("{tmp}")) / "com_registry"
        path.write_text("".join(fill(line) + "\n" for line in registry), encoding="utf-8")
        return {"TAGSIFT_COM_REGISTRY": str(path)}

    def unregister(self, case):
        pass

    def finish(self):
        pass

    def command(self, argv):
        return [self.tool] + argv

    def program_path(self, path):
        return str(path)

    def exit_status(self, status):
        return NativePlatform.exit_status(self, status)

    def normalize_stderr(self, data):
        return data


class Wine:
    name = "wine"

    def __init__(self, args):
        from wine_platform import ERROR_MESSAGE, MASK, WinePlatform, reg_string, windows_path

        self.mask = (ERROR_MESSAGE, MASK)
        self.exit_rule = WinePlatform.exit_status
        self.reg_string = reg_string
        self.windows_path = windows_path
        self.tool = str(Path(args.tool).resolve())
        self.sim = windows_path(args.sim)
        self.sim32 = windows_path(args.sim32) if args.sim32 else self.sim
        self.dlls = [args.sim] + ([args.sim32] if args.sim32 else [])
        if not os.environ.get("WINEPREFIX"):
            raise SystemExit("wine: WINEPREFIX must name a booted prefix (tests/wine/run.sh)")
        # A builtin program run by the 32-bit loader is the 32-bit one, whatever folder names it:
        # the 64-bit view of HKCR\CLSID is written by the 64-bit regedit, through its own loader.
        self.loaders = {"32": "wine", "64": shutil.which("wine64") or "/usr/lib/wine/wine64"}
        self.work = Path(tempfile.mkdtemp(prefix="tagsift-servers-wine-"))

    def _run(self, *argv):
        subprocess.run(list(argv), check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def _import(self, view, lines):
        path = self.work / f"view{view}.reg"
        text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"
        path.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
        self._run(self.loaders[view], "regedit", "/S", self.windows_path(path))

    def _removal(self, case, view):
        lines = [f"[-HKEY_CLASSES_ROOT\\CLSID\\{c['clsid']}]" for c in case.get("classes", [])
                 if view in c["views"]]
        if view == "64":
            lines += [f"[-HKEY_CLASSES_ROOT\\{name}]" for name in case.get("progids", {})]
        return lines

    def _value(self, text):
        """A default value as regedit reads it; one with a control character only as hex(1)."""
        if not any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in text):
            return self.reg_string(text)
        data = (text + "\0").encode("utf-16-le")
        return "hex(1):" + ",".join(f"{byte:02x}" for byte in data)

    def _keys(self, key, subkeys, fill):
        lines = []
        for subkey, value in subkeys.items():
            lines.append(f"[{key}\\{subkey}]" if subkey else f"[{key}]")
            if value is not None:
                lines.append("@=" + self._value(fill(value)))
        return lines

    def register(self, case, fill):
        for view in ("32", "64"):
            lines = self._removal(case, view)  # what an interrupted run left goes first
            for definition in case.get("classes", []):
                lines += self._keys(f"HKEY_CLASSES_ROOT\\CLSID\\{definition['clsid']}",
                                    definition["views"].get(view, {}), fill)
            if view == "64":
                for name, subkeys in case.get("progids", {}).items():
                    lines += self._keys(f"HKEY_CLASSES_ROOT\\{name}", subkeys, fill)
            if len(lines) > 0:
                self._import(view, lines)
        if case.get("demo"):
            for dll in self.dlls:
                self._run("wine", "regsvr32", "/s", dll)
        return {}

    def unregister(self, case):
        if case.get("demo"):
            for dll in self.dlls:
                self._run("wine", "regsvr32", "/s", "/u", dll)
        for view in ("32", "64"):
            removal = self._removal(case, view)
            if removal:
                self._import(view, removal)

    def finish(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def command(self, argv):
        return ["wine", self.tool] + argv

    def program_path(self, path):
        return self.windows_path(path)

    def exit_status(self, status):
        return self.exit_rule(self, status)

    def normalize_stderr(self, data):
        return self.mask[0].sub(self.mask[1], data)


def expected_stdout(case, fill):
    if "rows" in case:
        lines = [HEADER] + case["rows"]
        for row in lines:
            if len(row) != len(HEADER):
                raise CaseError(f"{case['name']}: a row of {len(row)} fields: {row!r}")
        return b"".join(expected_bytes(fill("\t".join(row)), "rows") + b"\r\n" for row in lines)
    return expected_bytes(fill_all(case.get("stdout", ""), fill), "stdout")


def fill_all(value, fill):
    return [fill(item) for item in value] if isinstance(value, list) else fill(value)


def run_case(case, platform, root, version):
    work = root / re.sub(r"[^A-Za-z0-9_.-]", "_", case["name"])
    work.mkdir()
    values = {"tmp": str(work), "out": str(work / "out.txt"), "sim": platform.sim,
              "sim32": platform.sim32, "version": version, "dir": platform.program_path(work)}

    def fill(text):
        return PLACEHOLDER.sub(lambda match: values[match.group(1)], text)

    for name in case.get("files", []):
        path = Path(fill(name))
        path.parent.mkdir(parents=True, exist_ok=True)
        path.touch()

    env = dict(os.environ)
    env.pop("TAGSIFT_COM_REGISTRY", None)
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.update(platform.register(case, fill))
    try:
        result = run_tool(platform.command([fill(a) for a in case.get("args", [])]), work, env,
                          case.get("stdout_to"))
    except subprocess.TimeoutExpired:
        return [f"  did not end within {TIMEOUT_SECONDS} s"]
    finally:
        platform.unregister(case)

    problems = []
    want_exit = platform.exit_status(parse_status(case.get("exit", 0)))
    if result.returncode != want_exit:
        problems.append(f"  exit status: expected {want_exit}, got {result.returncode}")
    if case.get("stdout_to") is None:
        want = expected_stdout(case, fill)
        if result.stdout != want:
            problems.append(show_difference("stdout", want, result.stdout))
    want = platform.normalize_stderr(expected_bytes(fill_all(case.get("stderr", ""), fill),
                                                    "stderr"))
    got = platform.normalize_stderr(result.stderr)
    if got != want:
        problems.append(show_difference("stderr", want, got))
    if "output" in case:
        want = expected_bytes(fill_all(case["output"], fill), "output")
        out = Path(values["out"])
        got = out.read_bytes() if out.exists() else None
        if got != want:
            problems.append("  the output file was not written" if got is None
                            else show_difference("output file", want, got))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True, help="the tagsift-servers program")
    parser.add_argument("--sim", required=True, help="the simulation server library")
    parser.add_argument("--sim32", help="wine: the x86 simulation server DLL")
    parser.add_argument("--platform", choices=["native", "wine"], default="native")
    parser.add_argument("--arch", choices=["x64", "x86"], default="x64",
                        help="wine: the architecture of --tool (only shown)")
    parser.add_argument("-k", dest="pattern", help="run only cases whose name holds this")
    parser.add_argument("path", nargs="?", type=Path, default=HERE / "servers_list.json")
    args = parser.parse_args()

    try:
        cases = json.loads(args.path.read_text(encoding="utf-8"))
        for case in cases:
            unknown = set(case) - CASE_KEYS
            if unknown:
                raise CaseError(f"{case.get('name')}: unknown keys {sorted(unknown)}")
        version = project_version()
    except (OSError, ValueError, CaseError) as error:
        print(f"error: {error}", file=sys.stderr)
        return 2
    platform = Native(args) if args.platform == "native" else Wine(args)
    cases = [case for case in cases if platform.name in case.get("platforms", ["native", "wine"])
             and (not args.pattern or args.pattern in case["name"])]
    root = Path(tempfile.mkdtemp(prefix="tagsift-servers-"))
    failed = []
    try:
        for case in cases:
            try:
                problems = run_case(case, platform, root, version)
            except CaseError as error:
                problems = [f"  {error}"]
            if problems:
                failed.append(case["name"])
                print(f"FAIL {case['name']} ({platform.name} {args.arch})")
                print("\n".join(problems))
                print(f"  folder: {root}")
            else:
                print(f"ok   {case['name']} ({platform.name} {args.arch})")
    finally:
        platform.finish()
    print(f"{len(cases) - len(failed)} passed, {len(failed)} failed")
    if not failed:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
