# Runs one fuzz target for SECONDS seconds on a fresh writable copy of its
# checked-in seeds (WORK, in the build tree); any crash fails the test.
# INPUT_SECONDS is the limit for one input.
#   cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DSECONDS=... -DINPUT_SECONDS=... -P run_fuzzer.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(GLOB seeds "${SEEDS}/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=${INPUT_SECONDS} -rss_limit_mb=2048 -print_final_stats=1
          "-artifact_prefix=${WORK}/artifacts/" "${WORK}/corpus"
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzzer failed (${result}); the input is in ${WORK}/artifacts")
endif()
