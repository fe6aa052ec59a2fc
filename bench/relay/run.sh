#!/usr/bin/env bash
# Relay benchmark, all measured side by side in one run on loopback:
#   1. one stream's throughput: iperf3 direct, the same stream direct and through socat
#      tuned with 256 KiB buffers (-b 262144, the relay's own read size), and through
#      lumavane-relay;
#   2. eight concurrent streams the same three ways, with each forwarder's CPU seconds per
#      gigabyte moved (for iperf3, its receiving end's);
#   3. pairing latency (viewer hello sent -> 'P' received) while 1,000 pairings per second arrive;
#   4. the relay's resident memory holding 10,000 paired idle sessions.
# Usage: bench/relay/run.sh [NATIVE_BUILD_DIR] (default build/native). Needs iperf3 and socat.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
relay="$build/relay/lumavane-relay"
bench="$build/bench/relay/relay_bench"
seconds=${LUMAVANE_BENCH_SECONDS:-5}
for tool in iperf3 socat "$relay" "$bench"; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool not found (build the native preset)" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)"
script=run.sh
source "$root/bench/lib/bench.sh"
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
per_gb() { python3 -c "print(f'{$1 / ($2 / 1e9):.2f}')"; }  # per_gb CPU_SECONDS BYTES
socat_buffer=262144

echo "== throughput, one stream for ${seconds}s each =="
port=$(free_port)
iperf3 -s -1 -p "$port" >/dev/null 2>&1 & pids+=($!)
sleep 0.3
iperf=$(iperf3 -c 127.0.0.1 -p "$port" -t "$seconds" -J | python3 -c \
  'import json,sys; print(round(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]/1e6))')

sink=$(free_port)
direct=$("$bench" stream-plain "$sink" "$sink" "$seconds" | field mbit_per_second)

sink=$(free_port); via=$(free_port)
socat -b "$socat_buffer" TCP-LISTEN:"$via",bind=127.0.0.1,reuseaddr TCP:127.0.0.1:"$sink" & pids+=($!)
socat_mbps=$("$bench" stream-plain "$sink" "$via" "$seconds" | field mbit_per_second)

start_relay "$work/relay-stream.log"
relay_mbps=$("$bench" stream-relay "$relay_port" "$seconds" | field mbit_per_second)
stop_relay

printf '  %-40s %8s Mbit/s\n' "iperf3 direct" "$iperf" "relay_bench direct" "$direct" \
  "relay_bench through socat -b $socat_buffer" "$socat_mbps" "relay_bench through lumavane-relay" "$relay_mbps"
echo "  relay / iperf3 direct   = $(ratio "$relay_mbps" "$iperf")   (target >= 0.5)"
echo "  relay / socat (tuned)   = $(ratio "$relay_mbps" "$socat_mbps")   (target >= 1.0)"
echo "  relay / relay_bench direct = $(ratio "$relay_mbps" "$direct")"

echo "== eight concurrent streams for ${seconds}s each =="
port=$(free_port)
iperf3 -s -1 -p "$port" >/dev/null 2>&1 & pids+=($!)
sleep 0.3
read -r iperf8 iperf8_gb < <(iperf3 -c 127.0.0.1 -p "$port" -t "$seconds" -P 8 -J | python3 -c '
import json, sys
end = json.load(sys.stdin)["end"]
received = end["sum_received"]
cpu = end["cpu_utilization_percent"]["remote_total"] / 100 * received["seconds"]
print(round(received["bits_per_second"] / 1e6), "%.2f" % (cpu / (received["bytes"] / 1e9)))')

sink=$(free_port); via=$(free_port)
socat -b "$socat_buffer" TCP-LISTEN:"$via",bind=127.0.0.1,reuseaddr,fork TCP:127.0.0.1:"$sink" & socat_pid=$!
pids+=("$socat_pid")
sleep 0.2
socat_before=$(cpu_seconds "$socat_pid" 1)
socat8=$("$bench" streams-plain "$sink" "$via" "$seconds" 8)
sleep 0.5  # the per-connection children exit and are reaped
socat_cpu=$(python3 -c "print($(cpu_seconds "$socat_pid" 1) - $socat_before)")
kill "$socat_pid" 2>/dev/null || true

start_relay "$work/relay-streams.log"
relay_before=$(cpu_seconds "$relay_pid")
relay8=$("$bench" streams-relay "$relay_port" "$seconds" 8)
relay_cpu=$(python3 -c "print($(cpu_seconds "$relay_pid") - $relay_before)")
stop_relay

socat8_mbps=$(echo "$socat8" | field mbit_per_second); socat8_bytes=$(echo "$socat8" | field bytes)
relay8_mbps=$(echo "$relay8" | field mbit_per_second); relay8_bytes=$(echo "$relay8" | field bytes)
printf '  %-40s %8s Mbit/s %8s CPU s/GB\n' "iperf3 -P 8 direct (receiving end)" "$iperf8" "$iperf8_gb" \
  "socat -b $socat_buffer, fork" "$socat8_mbps" "$(per_gb "$socat_cpu" "$socat8_bytes")" \
  "lumavane-relay" "$relay8_mbps" "$(per_gb "$relay_cpu" "$relay8_bytes")"
echo "  relay / iperf3 -P 8     = $(ratio "$relay8_mbps" "$iperf8")"
echo "  relay / socat (tuned)   = $(ratio "$relay8_mbps" "$socat8_mbps")"

echo "== pairing latency, 1000 pairings per second for ${seconds}s =="
# Every pairing comes from one address, each viewer connecting 20 ms before its hello:
# the per-address caps are lifted for this synthetic load.
start_relay "$work/relay-latency.log" --max-per-ip 100000 --max-pending-per-ip 100000
latency=$("$bench" latency "$relay_port" 1000 "$seconds" 127.0.0.9)
echo "  $latency"
p99=$(echo "$latency" | field p99_us)
echo "  p99 = ${p99} us   (target <= 1000 us)"
stop_relay

echo "== resident memory with idle paired sessions =="
limit=$(ulimit -n)
# The relay needs two descriptors per pair plus a few of its own.
pairs=$(( (limit - 16) / 2 < 10000 ? (limit - 16) / 2 : 10000 ))
[ "$pairs" -lt 10000 ] && echo "  note: open-file limit $limit allows $pairs pairs here, not 10000"
start_relay "$work/relay-idle.log" --max-per-ip 100000 --max-pending-per-ip 100000 --max-connections $((2 * pairs))
idle_base=$(awk '/VmRSS/ {print $2}' /proc/"$relay_pid"/status)
clients=4
fifos=()
for i in $(seq "$clients"); do
  share=$(( pairs / clients + (i <= pairs % clients ? 1 : 0) ))
  mkfifo "$work/hold$i"
  "$bench" idle "$relay_port" "$share" "127.0.0.$((i + 1))" <"$work/hold$i" >"$work/idle$i.out" & pids+=($!)
  exec {fd}>"$work/hold$i"
  fifos+=("$fd")
done
for i in $(seq "$clients"); do
  for _ in $(seq 3000); do grep -q ready "$work/idle$i.out" 2>/dev/null && break; sleep 0.02; done
  grep -q ready "$work/idle$i.out" || { echo "run.sh: idle client $i failed" >&2; cat "$work/relay-idle.log" >&2; exit 1; }
done
sleep 0.5
rss=$(awk '/VmRSS/ {print $2}' /proc/"$relay_pid"/status)
rss_mb=$(python3 -c "print(f'{$rss/1024:.1f}')")
per_pair=$(python3 -c "print(f'{($rss-$idle_base)*1024/$pairs:.0f}')")
at_10000=$(python3 -c "print(f'{($idle_base + ($rss-$idle_base)*10000/$pairs)/1024:.1f}')")
echo "  pairs=$pairs relay_rss=${rss_mb} MB (at start $((idle_base / 1024)) MB, ${per_pair} bytes per pair)"
echo "  at 10000 pairs: ${at_10000} MB   (target <= 150 MB)"
for fd in "${fifos[@]}"; do exec {fd}>&-; done
stop_relay
