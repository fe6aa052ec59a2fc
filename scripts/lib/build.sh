# The set-up the demo and the test command share: the Debian packages, then
# both presets configured and built. Source this file with `root` set to the
# repository, then call build_both_presets (and build_tsan_preset for the tests);
# LUMAVANE_JOBS (default: the number of cores) limits the build's parallel jobs
# and is left in `jobs`.

source "$(dirname "${BASH_SOURCE[0]}")/steps.sh"

build_both_presets() {
  run_step "installing the packages (scripts/install-deps.sh)" "$root/scripts/install-deps.sh" || return 1
  jobs=${LUMAVANE_JOBS:-$(nproc)}
  run_step "configuring the native preset" _quiet cmake --preset native || return 1
  run_step "building the native preset" cmake --build --preset native -j "$jobs" || return 1
  run_step "configuring the windows preset" _quiet cmake --preset windows || return 1
  run_step "building the windows preset" cmake --build --preset windows -j "$jobs" || return 1
}

# The relay and its socket tests under ThreadSanitizer (build/native-tsan), for the test
# command; call after build_both_presets.
build_tsan_preset() {
  run_step "configuring the native-tsan preset" _quiet cmake --preset native-tsan || return 1
  run_step "building the native-tsan preset" cmake --build --preset native-tsan -j "$jobs" || return 1
}

_quiet() {
  "$@" >/dev/null
}
