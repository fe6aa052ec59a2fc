#!/usr/bin/env bash
# Screen sharing benchmark: host and viewer through the relay on loopback for
# SECONDS (default 60) on a 1920 x 1080 virtual display of their own, the
# host's screen showing a moving desktop-like picture (move, the default) or
# a new noise picture every 15 ms (noise, the heaviest load).
# Usage: bench/sharing/run.sh [SECONDS [move|noise]]; builds of both presets must exist.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
windows=$root/build/windows
native=$root/build/native
exec "$root/tests/screen/own_display.sh" "$windows/wine-template" "$native/bench/sharing/wine" \
  "$windows/tests/support/desktop_keeper.exe" "$native/bench/sharing/sharing_bench" "${1:-60}" "${2:-move}"
