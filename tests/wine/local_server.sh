#!/usr/bin/env bash
# The Windows builds against the simulation server as a local server (tagsift_sim_local.exe), in
# every pairing of architectures a user meets, under Wine:
#   1. the OPC interfaces' proxy/stub (our test equipment) registered for x64 and x86;
#   2. every end-to-end case for x64/x64, x86/x86, x64 tool/x86 server, x86 tool/x64 server;
#   3. the demo as COM starts it: /RegServer, tagsift.exe Tagsift.Demo with the native build's
#      bytes, the EXE gone after the run, /UnregServer;
#   4. the error line a user sees when no proxy/stub for the OPC interfaces is installed;
#   5. no server process left behind.
#
#   tests/wine/local_server.sh NATIVE_BUILD [run_cases.py options or case files]
#
# Called by tests/wine/run.sh, which has built both architectures, made the prefix (WINEPREFIX and
# the rest of the environment) and keeps a desktop process running; results go to standard
# output, the setting up to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
native=$1
shift

wine64=/usr/lib/wine/wine64
failed=()

loader() {  # architecture: the Wine loader that runs its programs (and its regsvr32)
  if [[ $1 == x64 ]]; then echo "$wine64"; else echo wine; fi
}
build_of() {  # architecture
  if [[ $1 == x64 ]]; then echo build-win64; else echo build-win32; fi
}
# The server processes of this run's prefix: another suite on the machine (another checkout, a
# fresh-machine check) runs servers of its own, which are not ours to wait for.
servers_running() {
  local pid count=0
  for pid in $(pgrep -f 'tagsift_sim_local\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      count=$((count + 1))
  done
  echo "$count"
}
# Waits up to 10 s for every server process to end; true when they did.
servers_end() {
  local i
  for ((i = 0; i < 100; i++)); do
    (($(servers_running) == 0)) && return 0
    sleep 0.1
  done
  return 1
}
register_proxies() {  # "" or /u
  local arch
  for arch in x64 x86; do
    "$(loader $arch)" regsvr32 /s $1 "$(build_of $arch)/bin/tagsift_opc_ps.dll"
  done
}

# -- 1. the proxy/stub ----------------------------------------------------------------------------
echo "== local server: proxy/stub"
if register_proxies ""; then
  echo "ok   regsvr32 tagsift_opc_ps.dll, x64 and x86"
else
  echo "FAIL regsvr32 tagsift_opc_ps.dll"
  exit 1
fi
trap 'register_proxies /u 2>/dev/null || true' EXIT

# -- 2. the end-to-end cases, four pairings -------------------------------------------------------
for pairing in x64/x64 x86/x86 x64/x86 x86/x64; do
  tool_arch=${pairing%/*} server_arch=${pairing#*/}
  tool_build=$(build_of "$tool_arch") server_build=$(build_of "$server_arch")
  echo "== local server: $tool_arch tool, $server_arch server"
  python3 tests/e2e/run_cases.py --platform wine --arch "$tool_arch" \
    --tool "$tool_build/bin/tagsift.exe" --sim "$tool_build/bin/tagsift_sim.dll" \
    --local-server "$server_build/bin/tagsift_sim_local.exe" --server-arch "$server_arch" "$@" ||
    failed+=("end-to-end cases, $tool_arch tool, $server_arch server")
  servers_end || { echo "FAIL a server process outlived the cases"; failed+=("server left"); }
done

# -- 3. the demo, started by COM ------------------------------------------------------------------
"$native/bin/tagsift" Tagsift.Demo >build-win64/local-demo.native.txt
demo_started_by_com() {  # tool architecture, server architecture
  local exe tool status=0 out=build-win64/local-demo.$1-$2.txt
  exe="$(build_of "$2")/bin/tagsift_sim_local.exe" tool="$(build_of "$1")/bin/tagsift.exe"
  "$(loader "$2")" "$exe" /RegServer || { echo "FAIL $exe /RegServer"; return 1; }
  "$(loader "$1")" "$tool" Tagsift.Demo >"$out" 2>"$out.err" </dev/null || status=$?
  if ((status != 0)) || [[ -s "$out.err" ]] || ! cmp -s build-win64/local-demo.native.txt "$out"; then
    echo "FAIL Tagsift.Demo, $1 tool, $2 server started by COM: status $status, not the native" \
      "build's bytes; standard error:"
    cat "$out.err"
    "$(loader "$2")" "$exe" /UnregServer
    return 1
  fi
  if ! servers_end; then
    echo "FAIL $exe still runs after its last object went"
    return 1
  fi
  "$(loader "$2")" "$exe" /UnregServer || { echo "FAIL $exe /UnregServer"; return 1; }
  if "$(loader "$1")" "$tool" Tagsift.Demo >/dev/null 2>&1 </dev/null; then
    echo "FAIL Tagsift.Demo still registered after /UnregServer"
    return 1
  fi
  echo "ok   Tagsift.Demo, $1 tool, $2 server started by COM: /RegServer, the native build's" \
    "bytes, the server ended with its last object, /UnregServer"
}
echo "== local server: started by COM"
for pairing in x64/x64 x86/x86 x64/x86 x86/x64; do
  demo_started_by_com "${pairing%/*}" "${pairing#*/}" || failed+=("demo started by COM, $pairing")
done

# -- 4. without the proxy/stub --------------------------------------------------------------------
# What a user sees when the OPC interfaces have no proxy/stub: COM cannot hand the server object
# over, and activation answers E_NOINTERFACE.
without_proxy() {
  local exe=build-win32/bin/tagsift_sim_local.exe status=0 err=build-win64/local-no-proxy.err
  local want='CoCreateInstance: Error 80004002 (Unknown error 0x80004002): (null)'
  wine "$exe" /RegServer
  register_proxies /u
  "$wine64" build-win64/bin/tagsift.exe Tagsift.Demo >/dev/null 2>"$err" </dev/null || status=$?
  register_proxies ""
  wine "$exe" /UnregServer
  if ((status != 2)) || [[ "$(tr -d '\r' <"$err")" != "$want" ]]; then
    echo "FAIL without the proxy/stub: status $status, standard error:"
    cat "$err"
    return 1
  fi
  servers_end || { echo "FAIL the server outlived a client without proxy/stub"; return 1; }
  echo "ok   without the proxy/stub: '$want', exit status 2 (0x80004002)"
}
without_proxy || failed+=("without the proxy/stub")

# -- 5. nothing left behind -----------------------------------------------------------------------
if servers_end; then
  echo "ok   no server process left"
else
  echo "FAIL server processes left: $(servers_running)"
  failed+=("server processes left")
fi

if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "== all local server tests passed"
