# Virtual X displays for running Windows programs: Xvfb, a small window manager
# (focus and hot keys need one) and a keyboard map that lets Ctrl+Alt+Fn through.
# Source this file; call stop_displays when done (start_display records the pids).

LUMAVANE_DISPLAY_PIDS=()

# start_display: starts a display and sets LUMAVANE_DISPLAY to its name, e.g. ":93".
# Xvfb picks a free number itself and reports it (-displayfd), so a display that
# another run started is never adopted and two runs never race for one number.
start_display() {
  local numfile xpid n="" i
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  xpid=$!
  for i in $(seq 1 200); do
    n=$(tr -dc '0-9' <"$numfile")
    [ -n "$n" ] && break
    if ! kill -0 "$xpid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  rm -f "$numfile"
  if [ -z "$n" ] || ! DISPLAY=":${n}" xdpyinfo >/dev/null 2>&1; then
    kill "$xpid" 2>/dev/null || true
    echo "start_display: Xvfb did not start" >&2
    return 1
  fi
  LUMAVANE_DISPLAY_PIDS+=("$xpid")
  DISPLAY=":${n}" setxkbmap -option srvrkeys:none
  DISPLAY=":${n}" openbox >/dev/null 2>&1 &
  LUMAVANE_DISPLAY_PIDS+=("$!")
  LUMAVANE_DISPLAY=":${n}"
  return 0
}

stop_displays() {
  local pid
  for pid in "${LUMAVANE_DISPLAY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${LUMAVANE_DISPLAY_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  LUMAVANE_DISPLAY_PIDS=()
}
