#!/usr/bin/env bash
# The long runs at their full counts: 200 sessions in a row between the same
# two programs, then one 10-minute session, each on a display and Wine prefix
# of its own. Needs both presets built. Counts can be changed through
# LUMAVANE_LONGRUN_SESSIONS and LUMAVANE_LONGRUN_SECONDS.
#   tests/longrun/run.sh [leak|long]...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
windows=$root/build/windows
native=$root/build/native/tests/longrun
export LUMAVANE_LONGRUN_SESSIONS=${LUMAVANE_LONGRUN_SESSIONS:-200}
export LUMAVANE_LONGRUN_SECONDS=${LUMAVANE_LONGRUN_SECONDS:-600}
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(leak long)
for run in "${runs[@]}"; do
  case $run in
    leak) test=leak_run_test ;;
    long) test=long_session_test ;;
    *) echo "run.sh: unknown run $run (leak or long)" >&2; exit 2 ;;
  esac
  "$root/tests/screen/own_display.sh" "$windows/wine-template" "$native/wine-$test-full" \
    "$windows/tests/support/desktop_keeper.exe" "$native/$test"
done
