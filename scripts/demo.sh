#!/usr/bin/env bash
# The main job: sets up a fresh Debian machine, builds both presets, then runs
# one live session between two Lumavane windows through the relay on
# 127.0.0.1:21127: a host and a viewer, each under its own Wine prefix on its
# own virtual display, driven with real clicks and keys, the host's screen
# moving. It prints each step with the status each window shows, then a report:
# time to pair, pictures received and per second, input-to-picture latency
# p50/p99, bytes through the relay, and the screenshots of both displays at
# each step (build/demo/screens). LUMAVANE_DEMO_VNC=1 serves the two displays
# over VNC on localhost:5900 and 5901 to watch them live (README). Every
# process it starts is stopped at the end, also on Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

source "$root/scripts/lib/build.sh"
build_both_presets

export LUMAVANE_WINE_TEMPLATE=${LUMAVANE_WINE_TEMPLATE:-$root/build/windows/wine-template}
exec /usr/bin/python3 "$root/tests/e2e/run.py" --demo \
  --program "$root/build/windows/bin/Lumavane.exe" \
  --probe "$root/build/windows/bin/lumavane-probe.exe" \
  --relay "$root/build/native/relay/lumavane-relay" \
  --template "$LUMAVANE_WINE_TEMPLATE" \
  --output "$root/build/demo"
