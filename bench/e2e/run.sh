#!/usr/bin/env bash
# Input-to-picture latency benchmark (prints figures, not a test): a viewer
# click through the X server until the host's probe colour shows on the
# viewer's screen, over CLICKS clicks (default 120) with the host's screen
# still and then moving; then the sharing benchmark for 10 seconds, whose
# per-picture costs (capture, encode, send, decode, paint) split the picture
# path. Needs builds of both presets. The relay's port is fixed, so this runs
# in a private network namespace when it can (root), like the tests.
# Usage: bench/e2e/run.sh [CLICKS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
windows=$root/build/windows
native=$root/build/native
out=$native/bench/e2e
mkdir -p "$out"
latency=(/usr/bin/python3 "$root/bench/e2e/latency.py" --program "$windows/bin/Lumavane.exe"
         --probe "$windows/bin/lumavane-probe.exe" --relay "$native/relay/lumavane-relay"
         --template "$windows/wine-template" --output "$out" --clicks "${1:-120}")
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
  unshare --net sh -c 'ip link set lo up; exec "$@"' sh "${latency[@]}"
else
  "${latency[@]}"
fi
echo "== where a picture's time goes (sharing benchmark, 10 s of a moving screen)"
"$root/bench/sharing/run.sh" 10 move
