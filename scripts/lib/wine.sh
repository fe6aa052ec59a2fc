# Wine prefixes for the build tree: created once (slow), then copied; each run
# keeps its prefix's wineserver warm so that every Windows process starts fast.
# Source this file. Needs WINEDEBUG=-all in the environment to stay quiet.

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Fonts the program asks for, mapped to metric-similar Debian fonts (test set-up only).
lumavane_font_substitutes() {
  local key='HKCU\Software\Wine\Fonts\Replacements'
  wine reg add "$key" /v "Segoe UI" /d "Liberation Sans" /f >/dev/null 2>&1
  wine reg add "$key" /v "Segoe UI Semibold" /d "Liberation Sans" /f >/dev/null 2>&1
  wine reg add "$key" /v "Consolas" /d "Liberation Mono" /f >/dev/null 2>&1
}

# prepare_prefix DIR [TEMPLATE]: makes DIR a ready prefix (a copy of TEMPLATE
# when given and DIR is missing) and starts its wineserver.
prepare_prefix() {
  local dir=$1 template=${2:-} lock_fd
  mkdir -p "$(dirname "$dir")"
  # Two runs on one build tree must not build or copy the same prefix at once.
  exec {lock_fd}>"$dir.lock"
  flock "$lock_fd"
  if [ ! -f "$dir/system.reg" ]; then
    if [ -n "$template" ] && [ -f "$template/system.reg" ]; then
      rm -rf "$dir"
      cp -a "$template" "$dir"
    else
      mkdir -p "$dir"
      WINEPREFIX="$dir" wineboot -i >/dev/null 2>&1
      WINEPREFIX="$dir" wineserver -w
      WINEPREFIX="$dir" lumavane_font_substitutes
      WINEPREFIX="$dir" wineserver -w
    fi
  fi
  flock -u "$lock_fd"
  exec {lock_fd}>&-
  WINEPREFIX="$dir" wineserver -p </dev/null >/dev/null 2>&1 &
  # The first program of a prefix starts its system processes (services,
  # explorer), which keep that program's stderr open for good: start them here,
  # tied to nothing, so that no test's output pipe stays open after the test.
  WINEPREFIX="$dir" wine cmd /c exit </dev/null >/dev/null 2>&1
}

stop_prefix() {
  WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 || true
}
