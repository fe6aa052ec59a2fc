#!/usr/bin/env bash
# Runs a command on a virtual display and a Wine prefix of its own, so that
# the pictures it puts on the screen never meet the tests that share the
# common test display. The prefix is a copy of the template, made once.
#   own_display.sh TEMPLATE PREFIX DESKTOP_KEEPER COMMAND...
# Each set-up step that fails names itself on stderr. The command runs under
# scripts/lib/watchdog.sh: LUMAVANE_WATCHDOG_SECONDS (default 280, under the
# tests' 300-second limit) ends it with a screenshot and its children's last lines.
set -euo pipefail
template=$1 prefix=$2 keeper=$3
shift 3
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/display.sh"
source "$root/scripts/lib/wine.sh"
name_failed_commands
cleanup() {
  stop_prefix "$prefix"
  stop_displays
}
trap cleanup EXIT
start_display
export DISPLAY=$LUMAVANE_DISPLAY
# The test command makes the template before any test starts; only a run
# without it makes one here. Several of these run at once, and stopping the
# template's wineserver under another's feet would fail its start-up.
if [ ! -f "$template/system.reg" ]; then
  prepare_prefix "$template"
  stop_prefix "$template"
fi
prepare_prefix "$prefix" "$template"
export WINEPREFIX=$prefix
wine "$keeper" </dev/null >/dev/null 2>&1 &
export LUMAVANE_CHILD_LOG_DIR=$prefix.children
rm -rf "$LUMAVANE_CHILD_LOG_DIR"
mkdir -p "$LUMAVANE_CHILD_LOG_DIR"
export LUMAVANE_WATCHDOG_SECONDS=${LUMAVANE_WATCHDOG_SECONDS:-280}
export LUMAVANE_WATCHDOG_SHOTS=${LUMAVANE_WATCHDOG_SHOTS:-$(dirname "$prefix")}
status=0
"$root/scripts/lib/watchdog.sh" "$@" || status=$?
exit $status
