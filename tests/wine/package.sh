#!/usr/bin/env bash
# The Windows release package:
#   1. a fresh build of scripts/package gives the same bytes as a package of the suite's own
#      builds (build-win64, build-win32: Release, in other folders, beside the tests);
#   2. the zip's layout, checksums, README line ends and version resources (package_check.py,
#      and tests/version_info, which reads them through the system's version API);
#   3. unpacked, the programs of each architecture run from it under Wine against its own demo
#      server: the list of servers names the demo classes with the unpacked DLL, and the demo
#      table is the native build's;
#   4. its export-all.cmd under Wine's cmd against the demo servers (export_all.py).
#
#   tests/wine/package.sh   called by tests/wine/run.sh, in its Wine prefix (WINEPREFIX), after the
#                           native build (TAGSIFT_NATIVE_BUILD, default build/) has been built
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
[[ -n ${WINEPREFIX:-} ]] || { echo "package.sh: WINEPREFIX must name a booted prefix" >&2; exit 2; }
native=${TAGSIFT_NATIVE_BUILD:-build}
failed=0
fail() { echo "FAIL package: $*"; failed=1; }

echo "== package"
suite=$(scripts/package --programs build-win64/bin build-win32/bin)
first=$(scripts/package)
zip=$(head -1 <<<"$first")
digest=$(tail -1 <<<"$first")
if [[ $digest == "$(tail -1 <<<"$suite")" ]]; then
  echo "ok   a fresh build of scripts/package and the suite's builds: the same bytes, SHA-256 $digest"
else
  fail "a fresh build of scripts/package gives $digest, the suite's builds $(tail -1 <<<"$suite")"
fi

version=$(sed -n 's/^project(tagsift VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d /tmp/tagsift-package-XXXXXX)
release=$work/release
python3 tests/wine/package_check.py "$zip" "$version" "$release" || failed=1

# The version resources as Windows reads them (what Explorer and PowerShell show).
files=(x64/tagsift.exe x64/tagsift-servers.exe x86/tagsift.exe x86/tagsift-servers.exe
       demo/x64/tagsift_sim.dll demo/x86/tagsift_sim.dll)
describe() {  # file name -> its FileDescription
  case $1 in
    tagsift.exe) echo "tagsift: exports an OPC DA server's items as a table" ;;
    tagsift-servers.exe) echo "tagsift-servers: lists the OPC DA servers registered on this computer" ;;
    tagsift_sim.dll) echo "tagsift simulation OPC DA server (demo)" ;;
  esac
}
for file in "${files[@]}"; do
  name=${file##*/}
  printf '%s: %s.0 FileVersion=%s ProductVersion=%s ProductName=tagsift OriginalFilename=%s FileDescription=%s LegalCopyright=Copyright (C) the tagsift authors\r\n' \
    "$release/$file" "$version" "$version" "$version" "$name" "$(describe "$name")"
done >"$work/versions.expected"
(cd "$release" && wine "$root/build-win64/bin/version_info.exe" "${files[@]/#/$release/}") \
  >"$work/versions.txt" 2>&1 </dev/null || true
if cmp -s "$work/versions.expected" "$work/versions.txt"; then
  echo "ok   the version resources as Windows reads them: $version, names and descriptions"
else
  fail "version resources as Windows reads them:"
  diff "$work/versions.expected" "$work/versions.txt" || true
fi

"$native/bin/tagsift" Tagsift.Demo >"$work/demo.native.txt"
row() { printf '%s\t%s\ttagsift simulation OPC DA server\t2.0\tin-process DLL\t%s\t%s\r\n' "$@"; }
# Each architecture on its own: its demo DLL registered, its two programs run, the DLL unregistered.
for arch in x64 x86; do
  view=64-bit
  [[ $arch == x86 ]] && view=32-bit
  dll=$release/demo/$arch/tagsift_sim.dll
  wine regsvr32 /s "$dll" || fail "regsvr32 $dll"
  wine "$release/$arch/tagsift-servers.exe" >"$work/servers.txt" 2>"$work/servers.err" </dev/null ||
    fail "$arch/tagsift-servers.exe: status $?"
  wine "$release/$arch/tagsift.exe" Tagsift.Demo >"$work/demo.txt" 2>"$work/demo.err" </dev/null ||
    fail "$arch/tagsift.exe Tagsift.Demo: status $?"
  wine regsvr32 /s /u "$dll" || fail "regsvr32 /u $dll"

  windows_dll="Z:${dll//\//\\}"
  {
    printf 'ProgID\tCLSID\tDescription\tDA Versions\tServer Type\tServer Path\tRegistry View\r\n'
    row Tagsift.Demo "{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}" "$windows_dll" "$view"
    row Tagsift.DemoFlat "{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E02}" "$windows_dll" "$view"
  } >"$work/servers.expected"
  if cmp -s "$work/servers.expected" "$work/servers.txt" && [[ ! -s $work/servers.err ]]; then
    echo "ok   $arch/tagsift-servers.exe from the package lists the demo classes of its DLL"
  else
    fail "$arch/tagsift-servers.exe from the package:"
    diff <(cat -A "$work/servers.expected") <(cat -A "$work/servers.txt") || true
    cat "$work/servers.err"
  fi
  if cmp -s "$work/demo.native.txt" "$work/demo.txt" && [[ ! -s $work/demo.err ]]; then
    echo "ok   $arch/tagsift.exe from the package exports the demo to the native build's bytes"
  else
    fail "$arch/tagsift.exe Tagsift.Demo from the package differs from the native build's table"
    cat "$work/demo.err"
  fi
done

python3 tests/wine/export_all.py "$release" "$native" || failed=1

((failed == 0)) && rm -rf "$work"
exit "$failed"
