#!/usr/bin/env bash
# The relay under an attacker's and an operator's loads, measured on loopback:
#   1. fresh pairings during a flood of slow hellos whose senders reconnect at once
#      (300 addresses x 64 connections, the relay limited to 16384 descriptors);
#   2. the rates of eight busy pairs under --total-mbps 200;
#   3. the relay's resident memory with 1,000 pairs whose ends both write and never read,
#      with the default buffer budget and with --max-buffered-mb 32;
#   4. the relay's CPU use with its descriptors exhausted and connections waiting at both
#      listeners.
# Usage: bench/relay/attacks.sh [NATIVE_BUILD_DIR] (default build/native). Run it in a
# network namespace of its own (unshare --net, lo up): the flood churns many connections.
# RELAY=path measures another relay build with the same loads.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
relay=${RELAY:-$build/relay/lumavane-relay}
bench="$build/bench/relay/relay_bench"
ulimit -n "$(ulimit -Hn)"
script=attacks.sh
source "$root/bench/lib/bench.sh"
# Each load runs the relay under its own open-file limit.
start_limited_relay() {  # start_limited_relay LOGFILE NOFILE ARGS...
  local log=$1; relay_nofile=$2; shift 2
  start_relay "$log" "$@"
}
rss_mb() { awk '/VmRSS/ {printf "%.1f", $2/1024}' /proc/"$relay_pid"/status; }

echo "== slow-hello flood, attacker reconnecting: 300 addresses x 64 connections, 60 fresh pairings over 20 s =="
start_limited_relay "$work/flood.log" 16384
echo "  $("$bench" flood "$relay_port" 300 64 60 20)"
stop_relay

echo "== eight busy pairs under --total-mbps 200, rates over 3 s =="
start_limited_relay "$work/shares.log" 4096 --total-mbps 200
echo "  $("$bench" shares "$relay_port" 8 3)"
stop_relay

for budget in default 32; do
  echo "== 1000 stalled pairs (both ends write, neither reads), buffer budget: $budget =="
  args=()
  [ "$budget" != default ] && args=(--max-buffered-mb "$budget")
  start_limited_relay "$work/stalled.log" 8192 --max-per-ip 4000 "${args[@]}"
  base=$(rss_mb)
  mkfifo "$work/hold-$budget"
  "$bench" stalled "$relay_port" 1000 127.0.0.7 <"$work/hold-$budget" >"$work/stalled.out" & pids+=($!)
  exec {hold}>"$work/hold-$budget"
  for _ in $(seq 6000); do grep -q ready "$work/stalled.out" 2>/dev/null && break; sleep 0.02; done
  sleep 0.5
  echo "  relay_rss=$(rss_mb) MB (at start ${base} MB)"
  exec {hold}>&-
  stop_relay
done

echo "== descriptors exhausted: 256-descriptor relay full of waiting hosts, 50 connections waiting at each listener =="
start_limited_relay "$work/exhausted.log" 256 --metrics 127.0.0.1:0 --room-seconds 600 --max-per-ip 1000
python3 - "$relay_port" "$metrics_port" >"$work/fill.out" <<'PY' &
import os, socket, sys, time
relay, metrics = int(sys.argv[1]), int(sys.argv[2])
held = []
for i in range(1000):  # waiting hosts until the relay has no descriptor left
    s = socket.create_connection(("127.0.0.1", relay)); s.settimeout(1)
    s.sendall(b"LVS1\x00" + os.urandom(16))
    try:
        if s.recv(1) != b"W": break
    except OSError: break
    held.append(s)
for port in (relay, metrics):
    for _ in range(50):
        s = socket.socket(); s.setblocking(False)
        try: s.connect(("127.0.0.1", port))
        except BlockingIOError: pass
        held.append(s)
print("hosts", len(held) - 100, flush=True)
time.sleep(10)
PY
pids+=($!)
for _ in $(seq 500); do grep -q hosts "$work/fill.out" 2>/dev/null && break; sleep 0.02; done
sleep 1
before=$(cpu_seconds "$relay_pid")
sleep 5
after=$(cpu_seconds "$relay_pid")
echo "  $(cat "$work/fill.out") waiting hosts; relay_cpu_percent=$(python3 -c "print(f'{($after - $before) / 5 * 100:.1f}')") over 5 s;" \
  "log lines: $(grep -c 'event=descriptors_exhausted' "$work/exhausted.log" || true) descriptors_exhausted," \
  "$(grep -c 'reason=no_descriptors' "$work/exhausted.log" || true) per-attempt rejects"
stop_relay
