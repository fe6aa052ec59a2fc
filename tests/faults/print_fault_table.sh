#!/usr/bin/env bash
# Runs every fault test program once, in order, and prints each row with the
# times its two ends took and the pictures per second under 150 ms of latency
# (the "[ measured ]" lines), for the closing figures:
#   tests/faults/print_fault_table.sh        (after both presets are built)
# It starts its own display and a Wine prefix of its own in the build tree;
# the programs use free loopback ports only. About 5 minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source "$root/scripts/lib/display.sh"
source "$root/scripts/lib/wine.sh"

export LUMAVANE_WINE_TEMPLATE="$root/build/windows/wine-template"
export WINEPREFIX="$root/build/windows/wine-faults"
cleanup() {
  stop_prefix "$WINEPREFIX"
  stop_displays
}
trap cleanup EXIT

start_display
export DISPLAY=$LUMAVANE_DISPLAY
prepare_prefix "$LUMAVANE_WINE_TEMPLATE"
stop_prefix "$LUMAVANE_WINE_TEMPLATE"
prepare_prefix "$WINEPREFIX" "$LUMAVANE_WINE_TEMPLATE"
wine "$root/build/windows/tests/support/desktop_keeper.exe" </dev/null >/dev/null 2>&1 &

status=0
for program in rendezvous_fault_test rendezvous_fault_slow_test sharing_fault_test sharing_fault_slow_test; do
  echo "== $program"
  if [ ! -x "$root/build/native/tests/faults/$program" ]; then
    echo "missing: build/native/tests/faults/$program (build the native preset first)"
    status=1
    continue
  fi
  "$root/build/native/tests/faults/$program" 2>&1 | grep -E '^\[ (RUN|measured|      OK|  FAILED) ' || status=1
done
exit $status
