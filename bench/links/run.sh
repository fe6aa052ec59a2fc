#!/usr/bin/env bash
# The link bench: sharing sessions over a shaped host uplink, rate x delay x
# content, each cell in a private network namespace (see run.py for the
# options). Needs both builds; runs as root (namespaces, tc), or through sudo.
# Usage: bench/links/run.sh [--seconds 60] [--jobs 6] [--rates ...] [--delays ...] [--contents ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Debian's own python3, the one python3-matplotlib installs into.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec $sudo "$python" "$root/bench/links/run.py" "$@"
