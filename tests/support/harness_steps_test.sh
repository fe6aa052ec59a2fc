#!/usr/bin/env bash
# The test harness's own set-up says what failed: a failing step names itself,
# a display or wineserver start that fails is tried once more with a line
# saying so, and the watchdog ends a hung command with its children's last
# lines. Stand-in programs early in PATH play the failures.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

said() {  # said FILE TEXT: the file holds the text
  grep -qF -- "$2" "$1" || { echo "--- $1:"; cat "$1"; return 1; }
}

stand_in() {  # stand_in NAME BODY: a program NAME in $work/bin
  mkdir -p "$work/bin"
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}

# A failing step names itself; the script's status is the step's.
(
  source "$root/scripts/lib/steps.sh"
  run_step "copying the widget" false
) 2>"$work/step.err"
check "a failing step exits with its status" test $? -eq 1
check "a failing step names itself" said "$work/step.err" "copying the widget failed (exit 1)"

# Under set -e, the command that ends a script is named with its line.
bash -c "set -e; source '$root/scripts/lib/steps.sh'; name_failed_commands; true; ls '$work/missing' >/dev/null" \
  2>"$work/errexit.err"
check "the command that ended a set -e script is named" said "$work/errexit.err" "\"ls '$work/missing'"
check "with its status" said "$work/errexit.err" "failed (exit 2)"

# Xvfb fails once, then starts: one line says it was tried again, and the display works.
stand_in Xvfb "if [ ! -f '$work/xvfb-failed' ]; then touch '$work/xvfb-failed'; exit 1; fi; exec /usr/bin/Xvfb \"\$@\""
(
  export PATH="$work/bin:$PATH"
  source "$root/scripts/lib/display.sh"
  start_display && DISPLAY=$LUMAVANE_DISPLAY xprop -root _NET_SUPPORTING_WM_CHECK >"$work/wm.out"
  status=$?
  stop_displays
  exit $status
) 2>"$work/display.err"
check "a display whose Xvfb failed once starts on the second try" test $? -eq 0
check "the retry of Xvfb is said" said "$work/display.err" "starting Xvfb failed; trying once more"
check "the window manager runs on the display" said "$work/wm.out" "window id"

# A prefix whose first program never runs: the wineserver start is tried twice, named, and fails.
stand_in wineserver "exit 0"
stand_in wine "exit 5"
mkdir -p "$work/template" && touch "$work/template/system.reg"
(
  export PATH="$work/bin:$PATH"
  source "$root/scripts/lib/wine.sh"
  prepare_prefix "$work/prefix" "$work/template"
) 2>"$work/prefix.err"
check "a prefix whose wineserver never runs a program fails" test $? -ne 0
check "the first program's failure is named" said "$work/prefix.err" "did not run a first program (wine cmd /c exit)"
check "the wineserver start is tried once more" said "$work/prefix.err" "starting the wineserver of $work/prefix failed; trying once more"
check "and its second failure is said" said "$work/prefix.err" "starting the wineserver of $work/prefix failed again"

# A template copy that fails is named, and leaves no half-made prefix behind.
stand_in cp "exit 1"
(
  export PATH="$work/bin:$PATH"
  source "$root/scripts/lib/wine.sh"
  prepare_prefix "$work/copied" "$work/template"
) 2>"$work/copy.err"
check "a failed template copy fails the set-up" test $? -ne 0
check "the failed copy is named" said "$work/copy.err" "copying the prefix template $work/template to $work/copied failed"
check "no half-made prefix is left" test ! -e "$work/copied"
rm -f "$work/bin/cp"

# A hung command and its child are ended before the limit of the caller, with the children's last lines.
mkdir -p "$work/children"
printf 'started\nsession 2 Invitation ready\n' >"$work/children/session_probe.exe-42.log"
started=$(date +%s)
LUMAVANE_WATCHDOG_SECONDS=1 LUMAVANE_CHILD_LOG_DIR="$work/children" DISPLAY= \
  "$root/scripts/lib/watchdog.sh" bash -c "sleep 300 & echo \$! >'$work/grandchild'; wait" 2>"$work/watchdog.err"
status=$?
check "the watchdog ends a hung command with 124" test "$status" -eq 124
check "the watchdog ends it within seconds" test $(($(date +%s) - started)) -lt 20
check "the watchdog says so" said "$work/watchdog.err" "still running after 1 s, ending it"
check "the children's last lines are shown" said "$work/watchdog.err" "session 2 Invitation ready"
check "the hung command's own child is ended too" bash -c "! kill -0 \$(cat '$work/grandchild') 2>/dev/null"
LUMAVANE_WATCHDOG_SECONDS=30 "$root/scripts/lib/watchdog.sh" bash -c "exit 7"
check "a command that ends in time keeps its status" test $? -eq 7

[ "$failures" -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures != 0))
