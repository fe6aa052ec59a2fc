# Set-up steps that say what failed: a step that fails names itself on stderr,
# and a harness start that fails (a display, a window manager, a wineserver) is
# tried once more with a line saying so. Source this file.

# The name the lines start with: the script that sourced this file.
LUMAVANE_STEP_OWNER=${LUMAVANE_STEP_OWNER:-$(basename "$0")}

step_failed() {
  echo "$LUMAVANE_STEP_OWNER: $*" >&2
}

# run_step NAME COMMAND...: runs COMMAND; when it fails, says "NAME failed
# (exit N)" and returns N.
run_step() {
  local name=$1 status=0
  shift
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then step_failed "$name failed (exit $status)"; fi
  return "$status"
}

# retry_once NAME COMMAND...: runs COMMAND, and once more when it fails, saying so.
retry_once() {
  local name=$1
  shift
  "$@" && return 0
  step_failed "$name failed; trying once more"
  "$@" && return 0
  step_failed "$name failed again"
  return 1
}

# name_failed_commands: under set -e, the command that ends the script is
# named with its line first (functions included).
name_failed_commands() {
  set -E
  trap '_lumavane_name_failed $? $LINENO "$BASH_COMMAND"' ERR
}

_lumavane_name_failed() {
  step_failed "line $2: \"$3\" failed (exit $1)"
}
