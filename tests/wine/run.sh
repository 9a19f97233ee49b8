#!/usr/bin/env bash
# Builds the Windows x64 and x86 products with mingw-w64 and tests them under Wine:
#   1. tagsift.exe, tagsift-servers.exe and tagsift_sim.dll import system DLLs only (everything
#      else is static);
#   2. every end-to-end case, for x64 and for x86;
#   3. the demo as a Windows user sets it up: regsvr32, then tagsift.exe Tagsift.Demo (and the
#      demo tables with and without the memo of converted texts);
#   4. the coercion cross-check;
#   5. tagsift-servers (tests/wine/servers_list.sh);
#   6. the release package (tests/wine/package.sh), and its export-all.cmd;
#   7. everything again against the simulation server as a local server EXE, in the four pairings
#      of architectures (tests/wine/local_server.sh).
#
#   tests/wine/run.sh [run_cases.py options or case files, e.g. -k activation]
#
# The results go to standard output, the building and the setting up to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

"$root/scripts/install-deps" --wine
jobs=$(nproc)
for preset in win64 win32; do
  echo "== build $preset" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" >&2
done
# The native build is the reference that the Windows demo tables and coercion texts are held to:
# the default preset's folder (scripts/test has built it by now), or TAGSIFT_NATIVE_BUILD.
native=${TAGSIFT_NATIVE_BUILD:-build}
echo "== native build in $native (the reference)" >&2
[[ -f $native/CMakeCache.txt ]] || cmake --preset default -B "$native" >/dev/null
cmake --build "$native" -j"$jobs" --target tagsift tagsift_sim coercion_table >&2

# One prefix serves both architectures (a 64-bit prefix runs 32-bit programs too). It is made with
# plain wineboot: `wineboot -i` can leave a second service manager running, and then activation
# hangs.
export WINEPREFIX="$root/build-win64/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompt
export LANG=C.UTF-8 LC_ALL=C.UTF-8          # Wine's en-US texts, as the cases expect them
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -d "$WINEPREFIX/drive_c" ]]; then
  echo "== wine prefix $WINEPREFIX" >&2
  wineboot >&2
  # Until wineboot's processes are gone: registering right away was seen to leave two service
  # managers, and every local-server activation after that fails after minutes.
  wineserver -w
fi
# A persistent server spares every wine call of the run the server's start-up; it goes at the end,
# and every Wine process of the prefix with it.
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p || (($? == 2))  # 2: a server of this prefix is running already, and serves as well
# Headless: the null display driver. And one desktop process for the whole run: COM's apartment
# window makes every program start a desktop (explorer.exe) when none is running, the desktop
# inherits the program's standard handles, and the caller then waits a second for the pipes to
# close after each run.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &

failed=()
# What the end-to-end runs tried again, and why (run_cases.py adds a line per run): the last line
# names them, so that a flake is seen rather than absorbed.
export TAGSIFT_E2E_RETRIES="$root/build-win64/e2e-retries.txt"
: >"$TAGSIFT_E2E_RETRIES"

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
demo_classes=(Tagsift.Demo Tagsift.DemoFlat)
demo() {  # build folder; leaves each table in <build>/<ProgID>.txt
  local bin="$1/bin" progid status
  wine regsvr32 /s "$bin/tagsift_sim.dll" || { echo "FAIL regsvr32 $bin/tagsift_sim.dll"; return 1; }
  for progid in "${demo_classes[@]}"; do
    status=0
    wine "$bin/tagsift.exe" "$progid" >"$1/$progid.txt" 2>"$1/$progid.err" </dev/null || status=$?
    if ((status != 0)) || [[ -s "$1/$progid.err" || ! -s "$1/$progid.txt" ]]; then
      echo "FAIL $progid from $bin: status $status, standard error:"
      cat "$1/$progid.err"
      wine regsvr32 /s /u "$bin/tagsift_sim.dll"
      return 1
    fi
  done
  # The same tables with and without the memo of converted texts, on the system's oleaut32.
  status=0
  wine "$bin/memo_plant.exe" "${demo_classes[@]}" >"$1/memo_plant.txt" 2>&1 </dev/null || status=$?
  if ((status != 0)) || grep -qv 'the same bytes' "$1/memo_plant.txt"; then
    echo "FAIL memo_plant from $bin: status $status"
    cat "$1/memo_plant.txt"
    wine regsvr32 /s /u "$bin/tagsift_sim.dll"
    return 1
  fi
  echo "ok   $bin/memo_plant.exe: the demo tables are the same with and without the memo"
  wine regsvr32 /s /u "$bin/tagsift_sim.dll" || { echo "FAIL regsvr32 /u $bin/tagsift_sim.dll"; return 1; }
  if wine "$bin/tagsift.exe" Tagsift.Demo >/dev/null 2>&1 </dev/null; then
    echo "FAIL Tagsift.Demo still registered after regsvr32 /u"
    return 1
  fi
  echo "ok   regsvr32 $bin/tagsift_sim.dll, ${demo_classes[*]}, regsvr32 /u"
}

for arch in x64 x86; do
  build=build-win64 triple=x86_64-w64-mingw32
  [[ $arch == x86 ]] && build=build-win32 triple=i686-w64-mingw32
  echo "== $arch"
  check_imports "$triple" "$build/bin/tagsift.exe"
  check_imports "$triple" "$build/bin/tagsift-servers.exe"
  check_imports "$triple" "$build/bin/tagsift_sim.dll"
  python3 tests/e2e/run_cases.py --platform wine --arch "$arch" \
    --tool "$build/bin/tagsift.exe" --sim "$build/bin/tagsift_sim.dll" "$@" ||
    failed+=("end-to-end cases, $arch")
  demo "$build" || failed+=("demo, $arch")
done

# Both architectures export each demo to the native build's bytes.
for progid in "${demo_classes[@]}"; do
  "$native/bin/tagsift" "$progid" >"build-win64/$progid.native.txt"
  for build in build-win64 build-win32; do
    if cmp -s "build-win64/$progid.native.txt" "$build/$progid.txt"; then
      echo "ok   $progid from $build: the native build's bytes"
    else
      echo "FAIL $progid from $build differs from the native build's table"
      failed+=("$progid, $build against native")
    fi
  done
done

# -- 4. the coercion cross-check ---------------------------------------------------------------
# The system's VariantChangeType (Wine's oleaut32, both architectures) against our substitute's.
echo "== coercion cross-check"
tests/coercion/crosscheck.sh "$native/bin/coercion_table" build-win64/bin/coercion_table.exe \
  build-win32/bin/coercion_table.exe || failed+=("coercion cross-check")

# -- 5. tagsift-servers, both architectures, both registry views --------------------------------
tests/wine/servers_list.sh || failed+=("tagsift-servers")

# -- 6. the release package, built afresh and run from the unpacked zip --------------------------
tests/wine/package.sh || failed+=("release package")

# -- 7. out of process ---------------------------------------------------------------------------
tests/wine/local_server.sh "$native" "$@" || failed+=("local server")

tried_again=""
if [[ -s $TAGSIFT_E2E_RETRIES ]]; then
  echo "== tried again"
  cat "$TAGSIFT_E2E_RETRIES"
  tried_again="; tried again in $(wc -l <"$TAGSIFT_E2E_RETRIES") runs (above)"
fi
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "== all Windows tests passed$tried_again"
