# Virtual X displays for running Windows programs: Xvfb, a small window manager
# (focus and hot keys need one) and a keyboard map that lets Ctrl+Alt+Fn through.
# Source this file; call stop_displays when done (start_display records the pids).

LUMAVANE_DISPLAY_PIDS=()

# start_display: starts a display and sets LUMAVANE_DISPLAY to its name, e.g. ":93".
start_display() {
  local n
  for n in $(seq 90 190); do
    [ -e "/tmp/.X${n}-lock" ] && continue
    [ -e "/tmp/.X11-unix/X${n}" ] && continue
    Xvfb ":${n}" -screen 0 1920x1080x24 -noreset -nolisten tcp >/dev/null 2>&1 &
    local xpid=$!
    local i
    for i in $(seq 1 100); do
      if DISPLAY=":${n}" xdpyinfo >/dev/null 2>&1; then break; fi
      if ! kill -0 "$xpid" 2>/dev/null; then break; fi
      sleep 0.05
    done
    if ! DISPLAY=":${n}" xdpyinfo >/dev/null 2>&1; then
      kill "$xpid" 2>/dev/null || true
      continue
    fi
    LUMAVANE_DISPLAY_PIDS+=("$xpid")
    DISPLAY=":${n}" setxkbmap -option srvrkeys:none
    DISPLAY=":${n}" openbox >/dev/null 2>&1 &
    LUMAVANE_DISPLAY_PIDS+=("$!")
    LUMAVANE_DISPLAY=":${n}"
    return 0
  done
  echo "start_display: no free display" >&2
  return 1
}

stop_displays() {
  local pid
  for pid in "${LUMAVANE_DISPLAY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${LUMAVANE_DISPLAY_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  LUMAVANE_DISPLAY_PIDS=()
}
