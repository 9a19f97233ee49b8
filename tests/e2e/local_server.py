"""The Windows build under Wine against the simulation server as a local server (an EXE), as a
platform of run_cases.py: every call of both walks crosses a process boundary through the OPC
interfaces' proxy/stub.

    run_cases.py --platform wine --arch x64 --local-server build-win32/bin/tagsift_sim_local.exe
                 --server-arch x86 --tool build-win64/bin/tagsift.exe --sim ...

Everything else is as WinePlatform has it. What differs from a run in process is named here once,
in DIFFERENCES; a case that a difference explains is expected as that difference says, and the
summary counts the cases of each.

One server process serves the whole run (`tagsift_sim_local.exe -Control`): COM would start one
per case and wait about a second for each. Before each case the harness tells it which class to
serve and where its trace and its standard error go; after the case it asks for what has not come
back, and a new process takes over after a case that left objects behind. tests/wine/
local_server.sh checks separately how COM itself starts the server (-Embedding) and that the
process ends with its last object.

Classes are registered in the registry view of the server's architecture, as its installer would;
a client of the other architecture finds them all the same (as on Windows). Each run gives every
case a class of its own: Wine keeps the class object of a server process that was killed
registered for as long as the prefix's wineserver runs, so a class that an earlier run (another
pairing, an interrupted run) served from a killed process answers 0x800706BA for good.
"""

import json
import os
import re
import select
import subprocess
import uuid
from pathlib import Path

from wine_platform import WinePlatform, reg_string, windows_path

HERE = Path(__file__).resolve().parent

# What a case run out of process may differ in, and why. Keys are the names that
# local_server.json gives its cases; "error object" is found by rule, in every case's stderr.
DIFFERENCES = {
    "error object": "Wine does not carry the server's error object back across processes "
                    "(GetErrorInfo answers S_FALSE in the client); Windows does. The description "
                    "in the error line is (null).",
    "marshaling": "The proxy/stub changes or refuses the answer before the tool sees it: the "
                  "case records what the client receives and what the table shows.",
    "activation": "The class names an EXE, not a DLL: what COM answers when that server is "
                  "missing or never offers the class differs from the in-process answers.",
    "COM's QueryInterface": "Out of process the server sees COM's QueryInterface calls, not the "
                            "tool's: the stub manager asks for IUnknown and asks twice, the "
                            "proxy answers a repeated request itself. Traces are compared "
                            "without QueryInterface lines.",
    "QueryInterface": "COM answers the client's QueryInterface: a failure that the server "
                      "answers arrives as E_NOINTERFACE, and an interface that the proxy has "
                      "already is not asked for again, so a fault that strikes a later request "
                      "never comes.",
    "allocation fault": "The malloc spy lives in the server's process: it cannot make the "
                        "client's allocations fail, so the run completes.",
    "time limit": "The tool ends itself at the time limit while the server still serves the "
                  "hung call: the server keeps the objects the tool held until COM finds the "
                  "client gone, so its report lists them.",
}

# "<label>: Error XXXXXXXX (<text>): <description>\n": the description the server's error object
# would have supplied.
ERROR_LINE = re.compile(r"(: Error [0-9A-F]{8} \(.*?\): )(.*)(\r\n)\Z", re.DOTALL)


def sets_error_object(node):
    """True when a scenario (or a part of it) makes the server set an error object."""
    if isinstance(node, dict):
        error = node.get("error")
        if isinstance(error, dict) and "description" in error:
            return True
        return any(sets_error_object(value) for value in node.values())
    if isinstance(node, list):
        return any(sets_error_object(value) for value in node)
    return False

# The lines of standard error that the server writes (scenario trouble first, the report of what
# has not come back last); in process they share the tool's standard error.
REPORT_START = b"tagsift-sim: not returned:"


def without_query_interface(lines):
    """Trace lines (strings, and {"repeat": n, "of": [...]}) without the QueryInterface lines."""
    kept = []
    for line in lines:
        if isinstance(line, dict):
            inner = without_query_interface(line["of"])
            if inner:
                kept.append(dict(line, of=inner))
        elif not line.startswith("QueryInterface "):
            kept.append(line)
    return kept


# The hang that the server's kept interface stubs (sim/local_server_win32.cc) avoid, named when a
# backtrace shows it again: an interface of a stub that the EXE does not keep.
UNREGISTER_HANG = ("a thread waits in RpcServerUnregisterIf: Wine unregisters an interface with "
                   "its last stub in the process and waited for calls on it that had ended; "
                   "tagsift_sim_local.exe keeps a stub of each interface its clients call, so "
                   "this one is missing from its list")


class ServerProcess:
    """tagsift_sim_local.exe -Control, talked to over its standard input and output."""

    STARTS = 3  # Wine was seen to lose a program at its start now and then

    def __init__(self, loader, exe, env, log, note_retry):
        for attempt in range(self.STARTS):
            with open(log, "wb") as errors:
                self.process = subprocess.Popen([loader, exe, "-Control"], stdin=subprocess.PIPE,
                                                stdout=subprocess.PIPE, stderr=errors, env=env)
            try:
                self.ask("end")  # answers once the server is up
                return
            except RuntimeError as error:
                self.stop()
                if attempt + 1 < self.STARTS:
                    note_retry(f"the local server's start ({error})")
        raise RuntimeError(f"local server: {exe} did not start; its standard error: "
                           f"{Path(log).read_bytes()[-2000:]!r}")

    ANSWER_SECONDS = 60

    def ask(self, *fields, wait=ANSWER_SECONDS):
        try:
            self.process.stdin.write(("\t".join(fields) + "\n").encode())
            self.process.stdin.flush()
            # A server that hangs (Wine was seen to hang a call across processes now and then)
            # must not hang the whole run: no answer in time counts as a failed one.
            ready, _, _ = select.select([self.process.stdout], [], [], wait)
            if not ready:
                raise RuntimeError(f"local server: {fields[0]}: no answer within {wait} s")
            answer = self.process.stdout.readline().decode().split()
        except OSError as error:
            raise RuntimeError(f"local server: {fields[0]}: {error}") from None
        if not answer or answer[0] != "ok":
            raise RuntimeError(f"local server: {fields[0]} answered {answer!r}")
        return answer[1:]

    def stop(self, wait=30):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=wait)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


class LocalServerPlatform(WinePlatform):
    def __init__(self, args):
        super().__init__(args)
        self.server_arch = args.server_arch or args.arch
        self.exe = windows_path(args.local_server)
        self.server_loader = "wine"
        if self.server_arch == "x64":
            self.server_loader = self.loader if self.arch == "x64" else "/usr/lib/wine/wine64"
        # Classes go where the server's installer would put them.
        self.registry_loader = self.server_loader
        self.server = None
        self.report_path = None
        overrides = json.loads((HERE / "local_server.json").read_text(encoding="utf-8"))
        self.overrides = {name: value for name, value in overrides.items()
                          if not name.startswith("$")}
        self.explained = {name: set() for name in DIFFERENCES}  # case names: the runner asks twice
        self.seen = set()

    # -- registration --------------------------------------------------------------------------

    def _server_key(self, case):
        """The LocalServer32 command line of the case's class, or None."""
        if case.server == "sim":
            return f'"{self.exe}" {case.clsid}'
        if case.server == "missing":
            return windows_path(case.home / "no-such-server.exe")
        if case.server == "no-entry-point":
            # Starts and ends at once without ever offering the class.
            return "C:\\windows\\system32\\hostname.exe"
        return None

    def _class_lines(self, case, key):
        lines = [f"[{key}]"]
        if case.scenario_path is not None:
            lines += [f'"Scenario"={reg_string(windows_path(case.scenario_path))}']
        command = self._server_key(case)
        if command is not None:
            lines += [f"[{key}\\LocalServer32]", f"@={reg_string(command)}"]
        return lines

    def prepare(self, cases):
        run = uuid.uuid4()
        for case in cases:
            case.clsid = "{" + str(uuid.uuid5(run, case.clsid)).upper() + "}"
        super().prepare(cases)
        self._start_server()

    def _start_server(self):
        env = dict(os.environ)
        env.update(self.env)
        self.server = ServerProcess(self.server_loader, self.exe, env, self.work / "server.log",
                                    self.note_retry)

    def finish(self):
        if self.server is not None:
            self.server.stop()
            self.server = None
        super().finish()

    # -- a case --------------------------------------------------------------------------------

    def command(self, argv):
        # The tool's own loader: `wine` hands a 64-bit program to start.exe, which was seen to
        # fail now and then ("ShellExecuteEx failed") while a 32-bit server starts.
        return [self.loader, self.tool] + argv

    # Under Wine a run across processes was seen to hang now and then, under load, in a case
    # that passes every other time: a case that hangs runs once more, with a new server process.
    hung_case_retries = 1

    # Across processes on two loaded cores a call before the hang (a Next) was seen to take
    # longer than a second: the hung cases' limit is ten times that.
    hang_limit = 10

    def begin_case(self, case, trace_path, work):
        self.report_path = None
        if case.server != "sim":
            return
        self.report_path = work / "server-stderr.txt"
        self.report_path.write_bytes(b"")
        fields = ("serve", case.clsid, windows_path(trace_path), windows_path(self.report_path))
        try:
            self.server.ask(*fields)
        except RuntimeError as error:
            self.note_retry(f"{case.name}: serve, with a new server process ({error})")
            self._restart_server()
            self.server.ask(*fields)

    # How long a server whose client hung gets to answer: one that is not stuck answers at once.
    HUNG_END_SECONDS = 10
    # Of each thread of the tool's and the server's processes, the innermost frames shown.
    HUNG_FRAMES = 12

    def look_at_hung_run(self):
        """Where each thread of the tool and the server is, while they still run: Wine's debugger
        backtraces every process of the prefix (its 64-bit one reaches the 32-bit processes too),
        and the lines of ours are kept."""
        env = dict(os.environ)
        env.update(self.env)
        try:
            done = subprocess.run(["/usr/lib/wine/wine64", "winedbg"], input=b"bt all\nquit\n",
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                  timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            return [f"no backtraces: {error}"]
        lines, ours, frames = ["backtraces of the tool's and the server's threads:"], False, 0
        for line in done.stdout.decode("latin-1").splitlines():
            if line.startswith("Backtracing for thread"):
                ours, frames = "tagsift" in line, 0
                if ours:
                    lines.append(line)
            elif ours and re.match(r"(=>| ) ?[0-9]+ 0x", line) and frames < self.HUNG_FRAMES:
                lines.append("  " + line.strip()[:200])
                frames += 1
        if any("RpcServerUnregisterIf" in line for line in lines):
            lines.append(UNREGISTER_HANG)
        return lines

    def abandon_case(self, case):
        """After a run that did not end: what the server says of it (whether it still answers,
        what it holds; its answer also writes out its trace), for the report. The server may be stuck in a call of the
        client that was killed, so a new process takes over, and the case moves to a class of
        its own for the run that follows. Wine keeps the killed process's class object
        registered (for good: waiting does not help), so activating the old class would reach
        the dead process and end with CoCreateInstance 0x800706BA."""
        details = []
        try:
            objects, blocks = self.server.ask("end", wait=self.HUNG_END_SECONDS)
            details.append(f"the server answered the end of the case: {objects} objects and "
                           f"{blocks} blocks still out")
        except (RuntimeError, ValueError) as error:
            details.append(f"the server is stuck: {error}")
        self._restart_server()
        self._move_to_new_class(case)
        return details

    def _move_to_new_class(self, case):
        case.clsid = "{" + str(uuid.uuid5(uuid.UUID(case.clsid[1:-1]), "again")).upper() + "}"
        key = f"HKEY_CLASSES_ROOT\\CLSID\\{case.clsid}"
        lines = self._class_lines(case, key)
        if case.progid is not None:
            lines += [f"[HKEY_CLASSES_ROOT\\{case.progid}\\CLSID]",
                      f"@={reg_string(case.clsid)}"]
            if case.progid in self.shared_progids:
                self.shared_progids[case.progid] = case.clsid
        self.removal.append(f"[-{key}]")
        self._import(lines, "again.reg")

    def _restart_server(self):
        self.server.stop(wait=0)
        self._start_server()

    def end_case(self, case):
        """What the server wrote to its standard error during the case."""
        if self.report_path is None:
            return b""
        try:
            objects, _ = self.server.ask("end")
        except RuntimeError as error:
            self._restart_server()
            return self.report_path.read_bytes() + f"{error}\n".encode()
        if objects != "0":
            # What is left would show in the next case's report too.
            self.server.stop()
            self._start_server()
        return self.report_path.read_bytes()

    def merge_stderr(self, tool, server):
        """Standard error as one process would have written it: the server's lines about its
        scenario come before the tool's, its report of what has not come back at the end."""
        at = server.find(REPORT_START)
        if at < 0:
            at = len(server)
        return server[:at] + tool + server[at:]

    def expectation(self, case, definition):
        """The case as it is expected out of process: the named differences applied."""
        definition = super().expectation(case, definition)
        self.seen.add(case.name)
        override = self.overrides.get(case.name)
        if override is not None and override.get("cross_architecture") and \
                self.server_arch == self.arch:
            override = None
        if override is not None:
            difference = override["difference"]
            if difference not in DIFFERENCES:
                raise ValueError(f"local_server.json: {case.name}: unknown difference "
                                 f"{difference!r}")
            self.explained[difference].add(case.name)
            changed = dict(definition)
            changed.update({key: value for key, value in override.items()
                            if key not in ("difference", "why", "cross_architecture")})
            return changed
        stderr = definition.get("stderr", "")
        if isinstance(stderr, list):
            stderr = "".join(stderr)
        nulled = stderr
        scenario = json.loads(case.scenario_path.read_text(encoding="utf-8"))
        if sets_error_object(scenario):
            nulled = ERROR_LINE.sub(lambda m: m.group(1) + "(null)" + m.group(3), stderr)
        changed = dict(definition)
        if nulled != stderr:
            self.explained["error object"].add(case.name)
            changed["stderr"] = nulled
        if "trace" in definition:
            kept = without_query_interface(definition["trace"])
            if kept != definition["trace"]:
                self.explained["COM's QueryInterface"].add(case.name)
                changed["trace"] = kept
        return changed

    def normalize_trace(self, data):
        lines = super().normalize_trace(data).split(b"\n")
        return b"\n".join(line for line in lines if not line.startswith(b"QueryInterface "))

    def summary(self):
        changed = {name for cases in self.explained.values() for name in cases}
        lines = [f"as in process: {len(self.seen - changed)} of {len(self.seen)} cases"]
        for name, cases in self.explained.items():
            if cases:
                lines.append(f"difference '{name}': {len(cases)} cases")
        return lines
