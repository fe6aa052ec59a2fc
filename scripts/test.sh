#!/usr/bin/env bash
# The test command: installs what is missing, builds both presets and runs
# every test (native ones, then the Windows ones under Wine on a virtual display).
# Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

jobs=${LUMAVANE_JOBS:-$(nproc)}
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

source "$root/scripts/lib/display.sh"
source "$root/scripts/lib/wine.sh"

export LUMAVANE_WINE_TEMPLATE="$root/build/windows/wine-template"
export WINEPREFIX="$root/build/windows/wine"
cleanup() {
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

status=0
ctest --preset native -j "$jobs" --timeout 600 || status=1
ctest --preset windows -j "$jobs" --timeout 600 || status=1
if [ $status -ne 0 ]; then echo "test: FAILED" >&2; else echo "test: all passed"; fi
exit $status
