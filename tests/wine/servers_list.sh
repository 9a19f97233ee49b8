#!/usr/bin/env bash
# tagsift-servers under Wine, the x64 and the x86 build: its end-to-end cases
# (tests/e2e/servers_list.py) with classes in the 32-bit view, the 64-bit view and both, and the
# demo servers of both architectures registered side by side.
#
#   tests/wine/servers_list.sh [servers_list.py options, e.g. -k views]
#                               called by tests/wine/run.sh, in its Wine prefix (WINEPREFIX),
#                               after both Windows builds
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
[[ -n ${WINEPREFIX:-} ]] || { echo "servers_list.sh: WINEPREFIX must name a booted prefix" >&2; exit 2; }
failed=0
echo "== tagsift-servers"
for arch in x64 x86; do
  build=build-win64
  [[ $arch == x86 ]] && build=build-win32
  python3 tests/e2e/servers_list.py --platform wine --arch "$arch" \
    --tool "$build/bin/tagsift-servers.exe" --sim build-win64/bin/tagsift_sim.dll \
    --sim32 build-win32/bin/tagsift_sim.dll "$@" || failed=1
done
exit "$failed"
