#!/usr/bin/env bash
# Ends a test that hangs (typically inside Wine) before ctest's own limit does,
# and says what it saw: a screenshot of $DISPLAY and the last lines each child
# of the test printed (the logs in LUMAVANE_CHILD_LOG_DIR, see
# tests/support/child_process.h), then it ends the command's whole process group.
#   watchdog.sh COMMAND...
# The limit is LUMAVANE_WATCHDOG_SECONDS (default 570, under the test command's
# 600-second ctest limit). Exits with the command's status, 124 after the limit.
set -uo pipefail
limit=${LUMAVANE_WATCHDOG_SECONDS:-570}
shots=${LUMAVANE_WATCHDOG_SHOTS:-$PWD}

say() {
  echo "watchdog: $*" >&2
}

# Last words of every child log, five lines each.
show_child_logs() {
  local dir=${LUMAVANE_CHILD_LOG_DIR:-} log
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  for log in "$dir"/*.log; do
    [ -f "$log" ] || continue
    say "last lines of $(basename "$log"):"
    tail -n 5 "$log" | sed 's/^/    /' >&2
  done
}

save_screenshot() {
  local name shot
  [ -n "${DISPLAY:-}" ] || { say "no DISPLAY: no screenshot"; return 0; }
  name=$(printf '%s' "$*" | tr -c 'A-Za-z0-9._=-' '_' | tail -c 100)
  shot="$shots/watchdog-$name.png"
  if import -display "$DISPLAY" -window root "$shot" 2>/dev/null; then
    say "screenshot of $DISPLAY: $shot"
  else
    say "screenshot of $DISPLAY failed"
  fi
}

# The command and the timer run as process groups of their own, so that the
# command's children (Wine's processes) end with it.
set -m
"$@" &
command_pid=$!
sleep "$limit" &
timer_pid=$!
set +m
trap 'kill -TERM -- -$command_pid $timer_pid 2>/dev/null; exit 143' TERM INT HUP

finished=""
wait -n -p finished "$command_pid" "$timer_pid"
status=$?
if [ "$finished" = "$command_pid" ]; then
  kill "$timer_pid" 2>/dev/null
  wait "$timer_pid" 2>/dev/null
  exit "$status"
fi

say "still running after $limit s, ending it: $*"
show_child_logs
save_screenshot "$@"
kill -TERM -- "-$command_pid" 2>/dev/null
for _ in $(seq 1 50); do
  kill -0 -- "-$command_pid" 2>/dev/null || break
  sleep 0.1
done
kill -KILL -- "-$command_pid" 2>/dev/null
wait "$command_pid" 2>/dev/null
exit 124
