#!/usr/bin/env bash
# Input-to-picture latency benchmark (prints figures, not a test): a viewer
# click through the X server until the host's probe colour shows on the
# viewer's screen, CLICKS clicks a round (default 300) in three rounds: quick
# clicks on a still screen, on a moving one, and clicks held 100 ms at 0.5 to
# 0.7 s pauses (the host at its idle pace). With OTHER_ROOT, a second source
# tree with both presets built (the unchanged build, say), both are measured
# round by round in the same run. First each build's sharing benchmark (10 s
# of a moving screen), whose per-picture costs (capture, encode, send,
# decode, paint) split the picture path. Only the program differs between
# the builds' rounds: the probe, relay and prefix template are this tree's.
# The relay's port is fixed, so as root the whole run goes into a private
# network namespace, like the tests.
# Usage: bench/e2e/run.sh [CLICKS [OTHER_ROOT]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${LUMAVANE_BENCH_NAMESPACE:-}" ] && command -v unshare >/dev/null; then
  export LUMAVANE_BENCH_NAMESPACE=1
  exec unshare --net sh -c 'ip link set lo up; exec "$0" "$@"' "$0" "$@"
fi
out=$root/build/native/bench/e2e
mkdir -p "$out"
builds=(--build "this=$root")
costs=(--costs "this=$out/sharing-this.txt")
if [ -n "${2:-}" ]; then
  other=$(cd "$2" && pwd)
  builds+=(--build "other=$other")
  costs+=(--costs "other=$out/sharing-other.txt")
fi
echo "== where a picture's time goes (sharing benchmark, 10 s of a moving screen): this build"
"$root/bench/sharing/run.sh" 10 move | tee "$out/sharing-this.txt"
if [ -n "${other:-}" ]; then
  echo "== the same for the other build ($other)"
  "$other/bench/sharing/run.sh" 10 move | tee "$out/sharing-other.txt"
fi
exec /usr/bin/python3 "$root/bench/e2e/latency.py" "${builds[@]}" "${costs[@]}" --output "$out" \
  --clicks "${1:-300}"
