#!/usr/bin/env python3
"""Checks a release zip of scripts/package and unpacks it.

    package_check.py ZIP VERSION FOLDER

- the entries are the release's files, in sorted order, each with the same date;
- SHA256SUMS lists every other file with its SHA-256, and nothing else;
- README.txt, docs/usage.md and export-all.cmd end every line with CR LF;
- every program and DLL carries a version resource with the project's version, the product
  name and its own file name.

It unpacks the zip into FOLDER (which must not exist) and prints one line per failed check.
"""

import hashlib
import struct
import sys
import zipfile
from pathlib import Path

PROGRAMS = ["x64/tagsift.exe", "x64/tagsift-servers.exe", "x86/tagsift.exe",
            "x86/tagsift-servers.exe"]
DLLS = ["demo/x64/tagsift_sim.dll", "demo/x86/tagsift_sim.dll"]
SCENARIOS = ["demo.json", "demo_flat.json"]
TEXTS = ["README.txt", "docs/usage.md", "export-all.cmd"]  # CR LF, as Notepad and cmd read them
EXPECTED = sorted(TEXTS + ["SHA256SUMS"] + PROGRAMS + DLLS +
                  [f"demo/{arch}/scenarios/{name}" for arch in ("x64", "x86") for name in SCENARIOS])


def utf16z(data, at):
    """The NUL-terminated UTF-16 text at `at`, and the offset after its NUL."""
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def align4(offset, base):
    return base + ((offset - base + 3) & ~3)


def version_info(data):
    """The fixed file version and the string table of the file's VS_VERSIONINFO resource."""
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    start = data.find(key) - 6
    if start < 0:
        raise ValueError("no VS_VERSION_INFO")
    (length,) = struct.unpack_from("<H", data, start)
    fixed = align4(start + 6 + len(key), start)
    signature, _, ms, ls = struct.unpack_from("<IIII", data, fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")
    version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    strings = {}

    def walk(at, end):  # the blocks below StringFileInfo: nodes with children or a text
        while at < end:
            node_length, value_length, kind = struct.unpack_from("<HHH", data, at)
            name, after = utf16z(data, at + 6)
            value_at = align4(after, start)
            if name in ("StringFileInfo", "VarFileInfo") or (len(name) == 8 and value_length == 0):
                walk(value_at, at + node_length)
            elif kind == 1 and value_length:
                strings[name] = utf16z(data, value_at)[0]
            at = align4(at + node_length, start)

    walk(align4(fixed + 52, start), start + length)
    return version, strings


def main():
    zip_path, version, folder = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    problems = []
    with zipfile.ZipFile(zip_path) as archive:
        names = [entry.filename for entry in archive.infolist()]
        if names != EXPECTED:
            problems.append(f"entries {names}, expected {EXPECTED}")
        if len({entry.date_time for entry in archive.infolist()}) != 1:
            problems.append("the entries' dates differ")
        archive.extractall(folder)

    listed = {}
    for line in (folder / "SHA256SUMS").read_text(encoding="ascii").splitlines():
        digest, name = line.split("  ", 1)
        listed[name] = digest
    files = {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()}
    if set(listed) != files - {"SHA256SUMS"}:
        problems.append(f"SHA256SUMS lists {sorted(listed)}, the archive holds {sorted(files)}")
    for name, digest in sorted(listed.items()):
        path = folder / name
        if path.is_file() and hashlib.sha256(path.read_bytes()).hexdigest() != digest:
            problems.append(f"{name}: SHA-256 differs from SHA256SUMS")

    for name in TEXTS:
        text = (folder / name).read_bytes()
        if text.count(b"\n") != text.count(b"\r\n") or not text.endswith(b"\r\n"):
            problems.append(f"{name}: a line does not end in CR LF")
    readme = (folder / "README.txt").read_bytes()
    if f"tagsift {version} for Windows".encode() not in readme:
        problems.append("README.txt: no title with the version")

    for name in PROGRAMS + DLLS:
        try:
            fixed, strings = version_info((folder / name).read_bytes())
        except (ValueError, struct.error, UnicodeDecodeError) as error:
            problems.append(f"{name}: version resource: {error}")
            continue
        want = {"FileVersion": version, "ProductVersion": version, "ProductName": "tagsift",
                "OriginalFilename": Path(name).name}
        got = {key: strings.get(key) for key in want}
        if fixed != f"{version}.0" or got != want:
            problems.append(f"{name}: version {fixed}, {got}; expected {version}.0, {want}")
        for key in ("FileDescription", "LegalCopyright"):
            if not strings.get(key):
                problems.append(f"{name}: no {key}")

    for problem in problems:
        print(f"FAIL package: {problem}")
    if not problems:
        print(f"ok   {zip_path}: layout, checksums, line ends of the texts, version resources")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
