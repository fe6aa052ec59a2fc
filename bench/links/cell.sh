#!/usr/bin/env bash
# One cell of the link bench, run inside a private network namespace (run.py
# starts it with `unshare --net`): loopback up with a 1500-byte MTU, a display
# and a Wine prefix for each end (the slot's own, reused by its next cells),
# then cell.py with the arguments given.
#   cell.sh WORK SLOT CELL.PY-ARGUMENTS...
set -euo pipefail
work=$1 slot=$2
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
windows=$root/build/windows
source "$root/scripts/lib/display.sh"
source "$root/scripts/lib/wine.sh"
ip link set lo up
ip link set lo mtu 1500
host_prefix=$work/prefixes/host-$slot
viewer_prefix=$work/prefixes/viewer-$slot
cleanup() {
  stop_prefix "$host_prefix"
  stop_prefix "$viewer_prefix"
  stop_displays
}
trap cleanup EXIT
# The keyboard map start_display sets now and then fails on a loaded machine;
# this bench sends no keys, so only the display itself must be there.
display_or_fail() {
  local attempt
  for attempt in 1 2 3; do
    LUMAVANE_DISPLAY=""
    start_display || true
    [ -n "$LUMAVANE_DISPLAY" ] && return 0
    sleep 1
  done
  echo "cell.sh: no display" >&2
  exit 1
}
display_or_fail
host_display=$LUMAVANE_DISPLAY
display_or_fail
viewer_display=$LUMAVANE_DISPLAY
template=$windows/wine-template
if [ ! -f "$template/system.reg" ]; then
  prepare_prefix "$template"
  stop_prefix "$template"
fi
# Each prefix's desktop starts here and takes the size of the display it is started on.
DISPLAY=$host_display prepare_prefix "$host_prefix" "$template"
DISPLAY=$viewer_display prepare_prefix "$viewer_prefix" "$template"
sleep 3  # a window made while the prefix's desktop is still starting fails
export HOST_DISPLAY=$host_display VIEWER_DISPLAY=$viewer_display HOST_PREFIX=$host_prefix VIEWER_PREFIX=$viewer_prefix
python3 "$root/bench/links/cell.py" "$@"
