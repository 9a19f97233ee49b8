"""The Windows build under Wine, as a platform of run_cases.py.

Every way in which a run under Wine differs from a native run is named here, once:

- Classes live in the Wine prefix's registry, not in a registry file: prepare() imports one .reg
  file for all cases, into the registry view of the architecture under test (a 32-bit client
  reads the 32-bit view of HKCR\\CLSID), and finish() imports the file that removes them again.
  The import goes through the regedit of that architecture, since it redirects HKCR\\CLSID as
  the tool's COM does (`reg import` ignores the [-key] lines that remove keys). A builtin program
  started by the 32-bit loader, which Debian's `wine` is, is always the 32-bit one, whatever
  folder it is named in: the 64-bit regedit needs the 64-bit loader.
- The registry holds one class per ProgID, while every case may give the same ProgID its own
  class: such a shared ProgID is pointed at the case's class right before the case runs.
- Exit statuses: a parent on Linux sees the low 8 bits of a Windows exit code, and 1 for a
  non-zero code whose low 8 bits are 0.
- The message text inside the parentheses of an error line comes from the system's message
  table, whose wording (and which statuses it knows) is Wine's, not ours: it is masked.
- The simulation server writes its trace through the C run time in text mode: CR LF line ends.
- The user locale follows LC_ALL: the platform's conversion writes numbers and dates in the one
  that a case's env names (de_DE.UTF-8: "3,25", "15.3.2023"), where our substitute knows en-US
  alone. Such a case says what it shows under Wine in "under_wine" (expectation()).
- A pipe whose reader has gone: Windows has no SIGPIPE, so writing to it fails like writing to
  a full disk (closed_pipe_signal is None), while Linux ends the writer with SIGPIPE.
- On a loaded machine Wine now and then loses a program at its start: the loader exits 1, with
  a message of its own or with nothing at all, before the tool has run (start_failure()). The
  tool's usage status is 1 too, but the tool never ends silently where the case expects it to
  say something, nor after it has called the server; such a run is tried again and named.

Needs WINEPREFIX to name a prefix made with plain `wineboot`. tests/wine/run.sh makes one and
keeps a desktop process running beside it; without one, each case waits about a second longer.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

# The status text between "Error XXXXXXXX (" and the "): " that follows it. Non-greedy, so a
# description that holds "): " itself is left alone; the text may span lines (some system texts
# hold inner line breaks).
# How often a registry edit is tried before the run gives up on it.
REGISTRY_ATTEMPTS = 3

ERROR_MESSAGE = re.compile(rb"(: Error [0-9A-F]{8} \().*?(\): )", re.DOTALL)
MASK = rb"\1<system text>\2"

# What Wine's loader and its server say when a program cannot be started.
WINE_START_MESSAGE = re.compile(rb"\A(wine: (could not|cannot|failed to)|wine client error|"
                                rb"wineserver: )")


def windows_path(path):
    """A host path as a Windows program names it: Wine maps the Unix root to drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class WinePlatform:
    name = "wine"
    # In process the calls before a hang take milliseconds under Wine too, its loading of the
    # server's DLL among them: on two loaded cores every hung case still ended under its own
    # label with a limit of 0.1 s, so 1 s keeps ten times that.
    hang_limit = 1

    def __init__(self, args):
        self.arch = args.arch
        self.tool = str(Path(args.tool).resolve())
        self.sim = windows_path(args.sim)
        prefix = os.environ.get("WINEPREFIX")
        # drive_c rather than system.reg: the server writes the registry files only later.
        if not prefix or not Path(prefix, "drive_c").is_dir():
            raise SystemExit("wine platform: WINEPREFIX must name a booted prefix "
                             "(tests/wine/run.sh makes one)")
        self.env = {
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            # No Mono or Gecko install prompt when Wine updates the prefix.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        }
        # The registry view: HKCR as a process of the architecture under test sees it.
        self.view = "/reg:64" if self.arch == "x64" else "/reg:32"
        self.loader = "wine"
        if self.arch == "x64":
            self.loader = shutil.which("wine64") or "/usr/lib/wine/wine64"
        # regedit of the architecture whose view the classes belong in.
        self.registry_loader = self.loader
        self.work = Path(tempfile.mkdtemp(prefix="tagsift-wine-"))
        self.removal = None
        self.shared_progids = {}  # ProgID -> the class it points at now
        self.retries = []  # what was tried again, and why: the runner's summary names them

    def note_retry(self, what):
        print(f"again {what}")
        self.retries.append(what)

    # -- registration --------------------------------------------------------------------------

    def _wine(self, *argv, loader=None):
        # Only registry edits come here, and each can be made again. On a loaded machine Wine
        # was seen to fail one now and then (`reg add` exiting 1 with nothing said, a program
        # that could not be started); a second or third try goes through.
        env = dict(os.environ)
        env.update(self.env)
        command = [loader or self.loader, *argv]
        for attempt in range(REGISTRY_ATTEMPTS):
            done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL)
            if done.returncode == 0:
                return
            if attempt + 1 < REGISTRY_ATTEMPTS:
                self.note_retry(f"{' '.join(argv[:2])} (exit status {done.returncode})")
                time.sleep(1)
        raise subprocess.CalledProcessError(done.returncode, command)

    def _import(self, lines, name):
        # Version 5 files are UTF-16 with a byte-order mark, as regedit writes them.
        path = self.work / name
        text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"
        path.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
        self._wine("regedit", "/S", windows_path(path), loader=self.registry_loader)
        return path

    def _library(self, case):
        if case.server == "sim":
            return self.sim
        if case.server == "missing":
            return windows_path(case.home / "no-such-server.dll")
        if case.server == "no-entry-point":
            # Loads in either architecture (the 32-bit one is redirected to SysWOW64), exports
            # no DllGetClassObject.
            return "C:\\windows\\system32\\version.dll"
        return None

    def _class_lines(self, case, key):
        """The .reg lines of the case's class under `key`."""
        lines = [f"[{key}]"]
        if case.scenario_path is not None:
            lines += [f'"Scenario"={reg_string(windows_path(case.scenario_path))}']
        library = self._library(case)
        if library is not None:
            lines += [f"[{key}\\InprocServer32]", f"@={reg_string(library)}",
                      '"ThreadingModel"="Apartment"']
        return lines

    def prepare(self, cases):
        lines, removal = [], []
        users = {}
        for case in cases:
            if case.progid is not None:
                users.setdefault(case.progid, []).append(case)
        for case in cases:
            key = f"HKEY_CLASSES_ROOT\\CLSID\\{case.clsid}"
            lines += self._class_lines(case, key)
            removal += [f"[-{key}]"]
        for progid, owners in users.items():
            lines += [f"[HKEY_CLASSES_ROOT\\{progid}\\CLSID]", f"@={reg_string(owners[0].clsid)}"]
            removal += [f"[-HKEY_CLASSES_ROOT\\{progid}]"]
            if len(owners) > 1:
                self.shared_progids[progid] = owners[0].clsid
        self.removal = removal
        # What an interrupted earlier run left behind goes first.
        self._import(removal + lines, "register.reg")

    def environment(self, case):
        # The per-case hook: a ProgID that several cases register must name this case's class.
        current = self.shared_progids.get(case.progid)
        if current is not None and current != case.clsid:
            self._wine("reg", "add", f"HKCR\\{case.progid}\\CLSID", "/ve", "/d", case.clsid,
                       "/f", self.view)
            self.shared_progids[case.progid] = case.clsid
        return dict(self.env)

    def expectation(self, case, definition):
        """The case as Wine shows it: under_wine's keys replace the case's."""
        under_wine = definition.get("under_wine")
        if not under_wine:
            return definition
        # An output file replaces the inline output and the other way round.
        replaced = {key.removesuffix("_file") for key in under_wine}
        changed = {key: value for key, value in definition.items()
                   if key.removesuffix("_file") not in replaced}
        changed.update(under_wine)
        return changed

    def finish(self):
        if self.removal:
            self._import(self.removal, "unregister.reg")
            self.removal = None
        shutil.rmtree(self.work, ignore_errors=True)

    # -- running -------------------------------------------------------------------------------

    def tool_path(self, path):
        # A rooted path without a drive letter: Wine resolves it on the current drive, Z:, which
        # is the Unix root, so the tool opens the very file the runner checks afterwards.
        return str(path)

    def command(self, argv):
        return ["wine", self.tool] + argv

    def exit_status(self, status):
        status &= 0xFFFFFFFF
        if status != 0 and status & 0xFF == 0:
            return 1
        return status & 0xFF

    def start_failure(self, run, definition):
        """Why the run's process never became the tool, or None: Wine's own start message on
        standard error, or exit status 1 with nothing written and nothing asked of the server
        where the case expects the tool to write something."""
        if WINE_START_MESSAGE.match(run.stderr):
            line = run.stderr.replace(b"\r", b"").split(b"\n")[0].decode("latin-1")
            return f"exit status {run.returncode}, Wine said {line!r}"
        if run.returncode != 1 or run.stderr or run.stdout or run.trace:
            return None
        says = [key for key in ("stderr", "stdout", "stdout_file") if definition.get(key)]
        if not says:
            return None
        return f"exit status 1 with nothing written, where the case expects {' and '.join(says)}"

    # On Windows a pipe whose reader has gone is a write failure like any other.
    closed_pipe_signal = None

    def normalize_stderr(self, data):
        return ERROR_MESSAGE.sub(MASK, data)

    def normalize_trace(self, data):
        return data.replace(b"\r\n", b"\n")
