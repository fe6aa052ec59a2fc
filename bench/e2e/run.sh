#!/usr/bin/env bash
# Input-to-picture latency benchmark (prints figures, not a test): a viewer
# click through the X server until the host's probe colour shows on the
# viewer's screen, over CLICKS clicks (default 120) with the host's screen
# still and then moving; then the sharing benchmark for 10 seconds, whose
# per-picture costs (capture, encode, send, decode, paint) split the picture
# path. Needs builds of both presets. The relay's port is fixed, so as root
# the whole run goes into a private network namespace, like the tests.
# Usage: bench/e2e/run.sh [CLICKS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${LUMAVANE_BENCH_NAMESPACE:-}" ] && command -v unshare >/dev/null; then
  export LUMAVANE_BENCH_NAMESPACE=1
  exec unshare --net sh -c 'ip link set lo up; exec "$0" "$@"' "$0" "$@"
fi
windows=$root/build/windows
native=$root/build/native
out=$native/bench/e2e
mkdir -p "$out"
/usr/bin/python3 "$root/bench/e2e/latency.py" --program "$windows/bin/Lumavane.exe" \
  --probe "$windows/bin/lumavane-probe.exe" --relay "$native/relay/lumavane-relay" \
  --template "$windows/wine-template" --output "$out" --clicks "${1:-120}"
echo "== where a picture's time goes (sharing benchmark, 10 s of a moving screen)"
exec "$root/bench/sharing/run.sh" 10 move
