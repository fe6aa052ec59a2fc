#!/usr/bin/env bash
# Runs a libFuzzer target for a bounded time on a writable copy of its seed corpus.
# Usage: run_fuzz.sh FUZZER SEEDS WORKDIR SECONDS. Exits non-zero on any finding.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" 2>"$work/fuzz.log" || {
  tail -n 60 "$work/fuzz.log"
  exit 1
}
grep -E "^stat::number_of_executed_units|^stat::new_units_added|^#[0-9]+ *DONE" "$work/fuzz.log" || true
if [ -n "$(ls -A "$work/artifacts")" ]; then
  echo "findings in $work/artifacts" >&2
  exit 1
fi
