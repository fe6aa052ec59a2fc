#!/usr/bin/env bash
# The test command: installs what is missing, builds both presets and the relay's
# ThreadSanitizer tree, and runs every test (native ones, the relay's socket tests
# under ThreadSanitizer, and the Windows ones under Wine on a virtual display).
# Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

source "$root/scripts/lib/build.sh"
build_both_presets
build_tsan_preset

source "$root/scripts/lib/display.sh"
source "$root/scripts/lib/wine.sh"
name_failed_commands

export LUMAVANE_WINE_TEMPLATE="$root/build/windows/wine-template"
export WINEPREFIX="$root/build/windows/wine"
native_pid=""
# A process and everything it started, children first.
stop_tree() {
  local child
  for child in $(pgrep -P "$1" || true); do stop_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
cleanup() {
  [ -z "$native_pid" ] || stop_tree "$native_pid"
  stop_prefix "$WINEPREFIX"
  stop_displays
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_display
export DISPLAY=$LUMAVANE_DISPLAY
prepare_prefix "$LUMAVANE_WINE_TEMPLATE"
stop_prefix "$LUMAVANE_WINE_TEMPLATE"
prepare_prefix "$WINEPREFIX" "$LUMAVANE_WINE_TEMPLATE"
# Keeps the prefix's desktop process alive for the run (it ends with the wineserver).
wine "$root/build/windows/tests/support/desktop_keeper.exe" </dev/null >/dev/null 2>&1 &

# Both test sets run at once: most of the long tests wait on time-outs and
# windows rather than on a core. The native set's log is shown when it ends.
native_log="$root/build/native/ctest.log"
# The relay's socket tests again, relay and tests under ThreadSanitizer, once the native
# set is done (their time-outs are real, and ThreadSanitizer slows the relay several
# times). The preset's TSAN_OPTIONS stop a program at its first report and leave the
# report in tsan_reports, so that a report in a relay whose exit a test does not check
# still fails the run.
tsan_log="$root/build/native-tsan/ctest.log"
tsan_reports="$root/build/native-tsan/tsan-reports"
rm -rf "$tsan_reports"
mkdir -p "$tsan_reports"
native_tests() {
  local failed=0
  # A few more tests than cores: the long ones mostly sleep and the fuzzers are niced,
  # but the relay tests that measure rates need the relay to get a core when it asks.
  ctest --preset native -j $((jobs + 3)) --timeout 600 >"$native_log" 2>&1 || failed=1
  ctest --preset native-tsan -j $((jobs + 2)) --timeout 600 >"$tsan_log" 2>&1 || failed=1
  return $failed
}
native_tests &
native_pid=$!
status=0
# A Windows test that printed nothing (Wine never started it) or whose Wine
# loader failed its exit check after the test passed failed in Wine, not in the
# test: when every failure is of that kind they run once more, saying so.
windows_junit="$root/build/windows/ctest-junit.xml"
if ! ctest --preset windows -j $((jobs * 2)) --timeout 600 --output-junit "$windows_junit"; then
  if python3 "$root/scripts/lib/harness_failures.py" "$windows_junit"; then
    echo "test: the Windows tests above failed in Wine, not in a test: running them once more" >&2
    ctest --preset windows --rerun-failed --timeout 600 || status=1
  else
    status=1
  fi
fi
wait "$native_pid" || status=1
echo "== native tests (log: $native_log)"
sed -n '/tests passed\|tests failed/,$p' "$native_log"
grep -A40 -E '\*\*\*(Failed|Timeout|Exception)' "$native_log" || true
echo "== relay tests under ThreadSanitizer (log: $tsan_log)"
sed -n '/tests passed\|tests failed/,$p' "$tsan_log"
grep -A40 -E '\*\*\*(Failed|Timeout|Exception)' "$tsan_log" || true
if [ -n "$(ls -A "$tsan_reports")" ]; then
  status=1
  echo "ThreadSanitizer reports in $tsan_reports:"
  head -n 60 "$tsan_reports"/*
fi
if [ $status -ne 0 ]; then echo "test: FAILED" >&2; else echo "test: all passed"; fi
exit $status
