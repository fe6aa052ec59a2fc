#!/usr/bin/env bash
# The test command: installs what is missing, builds both presets and runs
# every test (native ones, then the Windows ones under Wine on a virtual display).
# Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

source "$root/scripts/lib/build.sh"
build_both_presets

source "$root/scripts/lib/display.sh"
source "$root/scripts/lib/wine.sh"
name_failed_commands

export LUMAVANE_WINE_TEMPLATE="$root/build/windows/wine-template"
export WINEPREFIX="$root/build/windows/wine"
native_pid=""
cleanup() {
  if [ -n "$native_pid" ]; then
    pkill -TERM -P "$native_pid" 2>/dev/null || true
    kill "$native_pid" 2>/dev/null || true
  fi
  stop_prefix "$WINEPREFIX"
  stop_displays
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_display
export DISPLAY=$LUMAVANE_DISPLAY
prepare_prefix "$LUMAVANE_WINE_TEMPLATE"
stop_prefix "$LUMAVANE_WINE_TEMPLATE"
prepare_prefix "$WINEPREFIX" "$LUMAVANE_WINE_TEMPLATE"
# Keeps the prefix's desktop process alive for the run (it ends with the wineserver).
wine "$root/build/windows/tests/support/desktop_keeper.exe" </dev/null >/dev/null 2>&1 &

# Both test sets run at once: most of the long tests wait on time-outs and
# windows rather than on a core. The native set's log is shown when it ends.
native_log="$root/build/native/ctest.log"
# More tests than cores: the long ones mostly sleep, and the fuzzers are niced.
ctest --preset native -j $((jobs * 2 + 3)) --timeout 600 >"$native_log" 2>&1 &
native_pid=$!
status=0
ctest --preset windows -j $((jobs * 2)) --timeout 600 || status=1
wait "$native_pid" || status=1
echo "== native tests (log: $native_log)"
sed -n '/tests passed\|tests failed/,$p' "$native_log"
grep -A40 -E '\*\*\*(Failed|Timeout|Exception)' "$native_log" || true
if [ $status -ne 0 ]; then echo "test: FAILED" >&2; else echo "test: all passed"; fi
exit $status
