#!/bin/sh
# Cluster benchmark (bench/cluster/run.py, which says what it measures).
# Usage: bench/cluster/run.sh [NATIVE_BUILD_DIR [run.py OPTION...]]. Needs haproxy.
# As root it runs in a network namespace of its own, apart from anything else on the machine.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/native}
[ $# -gt 0 ] && shift
if [ "$(id -u)" -eq 0 ] && [ -z "${LUMAVANE_IN_NAMESPACE:-}" ]; then
  exec env LUMAVANE_IN_NAMESPACE=1 unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build" "$@"
fi
exec /usr/bin/python3 "$here/run.py" --build "$build" "$@"
