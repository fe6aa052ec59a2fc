# Wine prefixes for the build tree: created once (slow), then copied; each run
# keeps its prefix's wineserver warm so that every Windows process starts fast.
# Source this file. Needs WINEDEBUG=-all in the environment to stay quiet.
# Every step that fails names itself on stderr; a wineserver that does not come
# up is started once more, with a line saying so.

source "$(dirname "${BASH_SOURCE[0]}")/steps.sh"

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Fonts the program asks for, mapped to metric-similar Debian fonts (test set-up only).
lumavane_font_substitutes() {
  local key='HKCU\Software\Wine\Fonts\Replacements'
  wine reg add "$key" /v "Segoe UI" /d "Liberation Sans" /f >/dev/null 2>&1 &&
    wine reg add "$key" /v "Segoe UI Semibold" /d "Liberation Sans" /f >/dev/null 2>&1 &&
    wine reg add "$key" /v "Consolas" /d "Liberation Mono" /f >/dev/null 2>&1
}

_wineboot_quietly() {
  wineboot -i >/dev/null 2>&1
}

# _fill_prefix DIR [TEMPLATE]: a copy of TEMPLATE when it is a prefix, else a new one.
_fill_prefix() {
  local dir=$1 template=$2
  if [ -n "$template" ] && [ -f "$template/system.reg" ]; then
    rm -rf "$dir"
    run_step "copying the prefix template $template to $dir" cp -a "$template" "$dir"
    return
  fi
  run_step "creating the folder $dir" mkdir -p "$dir" &&
    WINEPREFIX="$dir" run_step "creating the prefix $dir (wineboot -i)" _wineboot_quietly &&
    WINEPREFIX="$dir" run_step "waiting for the new prefix $dir" wineserver -w &&
    WINEPREFIX="$dir" run_step "setting the font substitutes of $dir" lumavane_font_substitutes &&
    WINEPREFIX="$dir" run_step "waiting for the prefix $dir" wineserver -w
}

# _start_prefix_server DIR: its wineserver, checked by a first program.
# The first program of a prefix starts its system processes (services,
# explorer), which keep that program's stderr open for good: start them here,
# tied to nothing, so that no test's output pipe stays open after the test.
_start_prefix_server() {
  local dir=$1
  WINEPREFIX="$dir" wineserver -p </dev/null >/dev/null 2>&1 &
  if WINEPREFIX="$dir" wine cmd /c exit </dev/null >/dev/null 2>&1; then return 0; fi
  step_failed "the wineserver of $dir did not run a first program (wine cmd /c exit)"
  stop_prefix "$dir"
  return 1
}

# prepare_prefix DIR [TEMPLATE]: makes DIR a ready prefix (a copy of TEMPLATE
# when given and DIR is missing) and starts its wineserver. 1 (with the failed
# step on stderr) when it cannot.
prepare_prefix() {
  local dir=$1 template=${2:-} lock_fd status=0
  run_step "creating the folder of $dir" mkdir -p "$(dirname "$dir")" || return 1
  # Two runs on one build tree must not build or copy the same prefix at once.
  exec {lock_fd}>"$dir.lock" || { step_failed "opening the lock $dir.lock failed"; return 1; }
  run_step "locking $dir.lock" flock "$lock_fd" || status=1
  if [ "$status" -eq 0 ] && [ ! -f "$dir/system.reg" ]; then
    _fill_prefix "$dir" "$template" || { rm -rf "$dir"; status=1; }
  fi
  flock -u "$lock_fd"
  exec {lock_fd}>&-
  [ "$status" -eq 0 ] || return 1
  retry_once "starting the wineserver of $dir" _start_prefix_server "$dir"
}

stop_prefix() {
  WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 || true
}
