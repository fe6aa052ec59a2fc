# Virtual X displays for running Windows programs: Xvfb, a small window manager
# (focus and hot keys need one) and a keyboard map that lets Ctrl+Alt+Fn through.
# Source this file; call stop_displays when done (start_display records the pids).
# Each start is tried once more when it fails, with a line on stderr saying so.

source "$(dirname "${BASH_SOURCE[0]}")/steps.sh"

LUMAVANE_DISPLAY_PIDS=()

# _start_xvfb: starts Xvfb and sets LUMAVANE_DISPLAY to its name, e.g. ":93".
# Xvfb picks a free number itself and reports it (-displayfd), so a display that
# another run started is never adopted and two runs never race for one number.
_start_xvfb() {
  local numfile xpid n="" i
  numfile=$(mktemp) || return 1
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
    wait "$xpid" 2>/dev/null || true
    step_failed "Xvfb did not start${n:+ on :$n}"
    return 1
  fi
  LUMAVANE_DISPLAY_PIDS+=("$xpid")
  LUMAVANE_DISPLAY=":${n}"
}

# _start_window_manager: openbox on LUMAVANE_DISPLAY, ready once it has set the
# root window's EWMH check property (windows shown before that get no focus).
_start_window_manager() {
  local wm i
  DISPLAY=$LUMAVANE_DISPLAY openbox >/dev/null 2>&1 &
  wm=$!
  for i in $(seq 1 100); do
    if DISPLAY=$LUMAVANE_DISPLAY xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      LUMAVANE_DISPLAY_PIDS+=("$wm")
      return 0
    fi
    if ! kill -0 "$wm" 2>/dev/null; then break; fi
    sleep 0.05
  done
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  step_failed "the window manager (openbox) did not start on $LUMAVANE_DISPLAY"
  return 1
}

# start_display: a display with its keyboard map and window manager; sets
# LUMAVANE_DISPLAY to its name. 1 (with the reason on stderr) when it cannot.
start_display() {
  retry_once "starting Xvfb" _start_xvfb || return 1
  # setxkbmap's keymap compile now and then fails ("Error loading new keyboard description")
  # while other displays start beside it.
  retry_once "setxkbmap on $LUMAVANE_DISPLAY" env DISPLAY="$LUMAVANE_DISPLAY" setxkbmap -option srvrkeys:none ||
    return 1
  retry_once "starting the window manager" _start_window_manager || return 1
}

stop_displays() {
  local pid
  for pid in "${LUMAVANE_DISPLAY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${LUMAVANE_DISPLAY_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  LUMAVANE_DISPLAY_PIDS=()
}
