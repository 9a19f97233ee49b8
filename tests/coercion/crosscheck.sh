#!/bin/sh
# Compares the coercion table of our substitute with the one that the system's oleaut32 gives.
#
#   crosscheck.sh NATIVE_EXE WINDOWS_EXE [WINDOWS_EXE ...]
#
# NATIVE_EXE is coercion_table of a native build, each WINDOWS_EXE the coercion_table.exe of a
# Windows build (x64 or x86), run under Wine. Fails, showing a diff, when any line differs. Without
# a WINEPREFIX in the environment a scratch prefix is made (plain wineboot) and removed again.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 NATIVE_EXE WINDOWS_EXE [WINDOWS_EXE ...]" >&2
  exit 2
fi
native=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/coercion.XXXXXX")
own_prefix=
cleanup() {
  if [ -n "$own_prefix" ]; then
    wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# en-US texts: Wine maps C.UTF-8 to en-US, and so the reference is the locale we imitate.
export WINEDEBUG=-all LANG=C.UTF-8
unset LC_ALL LC_NUMERIC LC_TIME
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"  # no Mono or Gecko prompt
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/prefix"
  own_prefix=1
  # A persistent server for the whole run, so that the prefix is set up once and every program
  # after that starts quickly.
  mkdir "$WINEPREFIX"
  wineserver -p
  wineboot >/dev/null 2>&1
fi

"$native" >"$work/native.txt"
status=0
for windows in "$@"; do
  # The Windows program writes CR LF.
  wine "$windows" | tr -d '\r' >"$work/windows.txt"
  if ! diff -u --label "oleaut32 ($windows)" --label "substitute ($native)" \
      "$work/windows.txt" "$work/native.txt"; then
    status=1
  elif [ ! -s "$work/windows.txt" ]; then
    echo "$windows printed nothing" >&2
    status=1
  fi
  # The export's field texts, with and without its memo, against the system's own conversion.
  if ! wine "$windows" --memo | tr -d '\r' >"$work/memo.txt" || ! tail -n 1 "$work/memo.txt" |
      grep -q ' 0 differences$'; then
    echo "$windows --memo:" >&2
    cat "$work/memo.txt" >&2
    status=1
  fi
done
if [ $status -eq 0 ]; then
  echo "coercion texts agree: $(wc -l <"$work/native.txt") values"
fi
exit $status
