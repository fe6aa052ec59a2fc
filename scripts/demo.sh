#!/usr/bin/env bash
# The main job: builds everything and runs Lumavane.exe under Wine on a virtual display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
source "$root/scripts/lib/display.sh"
source "$root/scripts/lib/wine.sh"
export WINEPREFIX="$root/build/demo/host"
cleanup() { stop_prefix "$WINEPREFIX"; stop_displays; }
trap cleanup EXIT
trap 'exit 130' INT TERM
prepare_prefix "$WINEPREFIX"
start_display
DISPLAY=$LUMAVANE_DISPLAY wine build/windows/bin/Lumavane.exe
echo "demo: Lumavane.exe exited with $?"
