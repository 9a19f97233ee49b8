#!/usr/bin/env bash
# Builds the Windows x64 and x86 products with mingw-w64 and tests them under Wine:
#   1. both tagsift.exe and tagsift_sim.dll import system DLLs only (everything else is static);
#   2. every end-to-end case, for x64 and for x86;
#   3. the demo as a Windows user sets it up: regsvr32, then tagsift.exe Tagsift.Demo;
#   4. the coercion cross-check, when it is there.
#
#   tests/wine/run.sh [run_cases.py options or case files, e.g. -k activation]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

"$root/scripts/install-deps" --wine
jobs=$(nproc)
for preset in win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done
# The native build is the reference that the Windows demo table and coercion texts are held to.
echo "== native build (the reference)"
[[ -f build/CMakeCache.txt ]] || cmake --preset default >/dev/null
native_targets=(tagsift tagsift_sim)
[[ -x tests/coercion/crosscheck.sh ]] && native_targets+=(coercion_table)
cmake --build --preset default -j"$jobs" --target "${native_targets[@]}"

# One prefix serves both architectures (a 64-bit prefix runs 32-bit programs too). It is made with
# plain wineboot: `wineboot -i` can leave a second service manager running, and then activation
# hangs.
export WINEPREFIX="$root/build-win64/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompt
export LANG=C.UTF-8 LC_ALL=C.UTF-8          # Wine's en-US texts, as the cases expect them
unset DISPLAY WAYLAND_DISPLAY
# A persistent server spares every wine call of the run the server's start-up; it goes at the end.
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "== wine prefix $WINEPREFIX"
  wineboot
fi
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p
# Headless: the null display driver. And one desktop process for the whole run: COM's apartment
# window makes every program start a desktop (explorer.exe) when none is running, the desktop
# inherits the program's standard handles, and the caller then waits a second for the pipes to
# close after each run.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &

failed=()

# -- 1. imports ------------------------------------------------------------------------------
system_dlls='^(kernel32|user32|advapi32|ole32|oleaut32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$'
check_imports() {  # triple, file
  local dll bad=()
  while read -r dll; do
    [[ ${dll,,} =~ $system_dlls ]] || bad+=("$dll")
  done < <("$1-objdump" -p "$2" | sed -n 's/^\s*DLL Name: //p')
  if ((${#bad[@]})); then
    echo "FAIL $2 imports ${bad[*]}"
    failed+=("imports of $2")
  else
    echo "ok   $2 imports system DLLs only"
  fi
}

# -- 3. the demo, registered by regsvr32 ---------------------------------------------------------
demo() {  # build folder; leaves the table in <build>/demo.txt
  local bin="$1/bin" status=0
  wine regsvr32 /s "$bin/tagsift_sim.dll" || { echo "FAIL regsvr32 $bin/tagsift_sim.dll"; return 1; }
  wine "$bin/tagsift.exe" Tagsift.Demo >"$1/demo.txt" </dev/null || status=$?
  wine "$bin/tagsift.exe" Tagsift.DemoFlat >"$1/demo_flat.txt" </dev/null || status=$?
  wine regsvr32 /s /u "$bin/tagsift_sim.dll" || { echo "FAIL regsvr32 /u"; return 1; }
  if ((status != 0)) || [[ ! -s "$1/demo.txt" || ! -s "$1/demo_flat.txt" ]]; then
    echo "FAIL demo from $bin: status $status"
    return 1
  fi
  # Unregistered again: the ProgID is gone.
  if wine "$bin/tagsift.exe" Tagsift.Demo >/dev/null 2>&1 </dev/null; then
    echo "FAIL Tagsift.Demo still registered after regsvr32 /u"
    return 1
  fi
  echo "ok   demo from $bin (regsvr32, Tagsift.Demo, Tagsift.DemoFlat, regsvr32 /u)"
}

for arch in x64 x86; do
  if [[ $arch == x64 ]]; then build=build-win64 triple=x86_64-w64-mingw32; else build=build-win32 triple=i686-w64-mingw32; fi
  echo "== $arch"
  check_imports "$triple" "$build/bin/tagsift.exe"
  check_imports "$triple" "$build/bin/tagsift_sim.dll"
  python3 tests/e2e/run_cases.py --platform wine --arch "$arch" --exe-dir "$build/bin" \
    --tool "$build/bin/tagsift.exe" --sim "$build/bin/tagsift_sim.dll" "$@" ||
    failed+=("end-to-end cases, $arch")
  demo "$build" || failed+=("demo, $arch")
done

# Both architectures, and the native build when there is one, export the demo to the same bytes.
for table in demo.txt demo_flat.txt; do
  if ! cmp -s "build-win64/$table" "build-win32/$table"; then
    echo "FAIL $table differs between x64 and x86"
    failed+=("$table, x64 against x86")
  fi
done
for demo in Demo DemoFlat; do
  table=build-win64/$( [[ $demo == Demo ]] && echo demo.txt || echo demo_flat.txt )
  if build/bin/tagsift "Tagsift.$demo" | cmp -s - "$table"; then
    echo "ok   Tagsift.$demo exports the native build's bytes"
  else
    echo "FAIL Tagsift.$demo: the Windows table differs from the native build's"
    failed+=("Tagsift.$demo, Windows against native")
  fi
done

# -- 4. the coercion cross-check ---------------------------------------------------------------
# The system's VariantChangeType (Wine's oleaut32, both architectures) against our substitute's.
if [[ -x tests/coercion/crosscheck.sh ]]; then
  echo "== coercion cross-check"
  tests/coercion/crosscheck.sh build/bin/coercion_table build-win64/bin/coercion_table.exe \
    build-win32/bin/coercion_table.exe || failed+=("coercion cross-check")
fi

if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "== all Windows tests passed"
