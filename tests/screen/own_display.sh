#!/usr/bin/env bash
# Runs a command on a virtual display and a Wine prefix of its own, so that
# the pictures it puts on the screen never meet the tests that share the
# common test display. The prefix is a copy of the template, made once.
#   own_display.sh TEMPLATE PREFIX DESKTOP_KEEPER COMMAND...
# Each set-up step that fails names itself on stderr. With
# LUMAVANE_WATCHDOG_SECONDS set (the tests set it under their ctest limit), the
# command runs under scripts/lib/watchdog.sh, which ends it after that long
# with a screenshot and its children's last lines; the benchmark and the full
# long runs set none and run as long as they take.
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
status=0
if [ -n "${LUMAVANE_WATCHDOG_SECONDS:-}" ]; then
  export LUMAVANE_WATCHDOG_SHOTS=${LUMAVANE_WATCHDOG_SHOTS:-$(dirname "$prefix")}
  "$root/scripts/lib/watchdog.sh" "$@" || status=$?
else
  "$@" || status=$?
fi
exit $status
