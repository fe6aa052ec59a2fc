#!/usr/bin/env bash
# Cluster benchmark, side by side in one run on loopback: one relay reached directly,
# then HAProxy (deploy/haproxy/lumavane.cfg) in front of 1, 2 and 3 relays. For each:
# aggregate forwarding throughput of PAIRS pairs streaming at once, the pairing rate of
# WORKERS closed loops, and the CPU seconds per gigabyte forwarded of HAProxy and of
# each relay (from /proc/PID/stat over the streaming phase). The four set-ups take turns
# for ROUNDS rounds and each figure is the median of its rounds, so that other load on
# the machine moves all of them alike. Last, HOLD idle pairs through HAProxy and the
# three relays: how many each relay holds, and its resident memory.
# Usage: bench/cluster/run.sh [NATIVE_BUILD_DIR]. Needs haproxy.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
relay="$build/relay/lumavane-relay"
bench="$build/bench/cluster/cluster_bench"
haproxy=$(command -v haproxy || echo /usr/sbin/haproxy)
seconds=${LUMAVANE_BENCH_SECONDS:-4}
pairs=${LUMAVANE_BENCH_PAIRS:-24}
workers=${LUMAVANE_BENCH_WORKERS:-16}
rounds=${LUMAVANE_BENCH_ROUNDS:-3}
hold=${LUMAVANE_BENCH_HOLD:-3000}
for tool in "$relay" "$bench" "$haproxy"; do
  [ -x "$tool" ] || { echo "run.sh: $tool not found (build the native preset; install haproxy)" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)"
script=run.sh
source "$root/bench/lib/bench.sh"
cpu_ticks() { awk '{print $14 + $15}' /proc/"$1"/stat; }

# Runs both loads against PORT; CPU of the given pids over the streaming phase.
measure() {  # measure LABEL PORT PID...
  local label=$1 port=$2; shift 2
  local before=() after=() pid
  for pid in "$@"; do before+=("$(cpu_ticks "$pid")"); done
  local out; out=$("$bench" stream "$port" "$pairs" "$seconds")
  for pid in "$@"; do after+=("$(cpu_ticks "$pid")"); done
  local bytes gbit; bytes=$(field bytes <<<"$out"); gbit=$(field gbit_per_second <<<"$out")
  local rate; rate=$("$bench" pairing "$port" "$workers" "$seconds" | field pairings_per_second)
  local hz; hz=$(getconf CLK_TCK)
  local line="$label|$gbit|$rate" i=0 r=1 name
  for pid in "$@"; do
    name=relay$r
    if [ "$pid" = "${haproxy_pid:-none}" ]; then name=haproxy; else r=$((r + 1)); fi
    line+="|$name=$(python3 -c "print(f'{(${after[$i]}-${before[$i]})/$hz/($bytes/1e9):.3f}')")"
    i=$((i + 1))
  done
  echo "$line" >>"$work/results"
  echo "    $line" | tr '|' ' '
}

echo "== $pairs pairs streaming for ${seconds}s; pairing with $workers workers for ${seconds}s; $rounds rounds =="
start_relay "$work/direct.log" --max-per-ip 100000
direct_port=$relay_port direct_pid=$relay_pid

relay_ports=() relay_pids=()
for i in 1 2 3; do
  start_relay "$work/r$i.log" --max-per-ip 100000 --proxy-protocol 127.0.0.1
  relay_ports+=("$relay_port")
  relay_pids+=("$relay_pid")
done
listen=$(free_port)
[ "$(id -u)" -eq 0 ] || export LUMAVANE_UNPRIVILEGED=1
LUMAVANE_LISTEN=127.0.0.1:$listen LUMAVANE_STATS=$work/haproxy.sock LUMAVANE_SOURCE=127.0.0.1 \
LUMAVANE_RELAY1=127.0.0.1:${relay_ports[0]} LUMAVANE_RELAY2=127.0.0.1:${relay_ports[1]} \
LUMAVANE_RELAY3=127.0.0.1:${relay_ports[2]} \
  "$haproxy" -db -f "$root/deploy/haproxy/lumavane.cfg" >"$work/haproxy.log" 2>&1 </dev/null &
haproxy_pid=$!
pids+=("$haproxy_pid")
admin() { python3 -c "
import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode()+b'\n'); print(s.recv(65536).decode())" "$work/haproxy.sock" "$1"; }
for _ in $(seq 200); do [ -S "$work/haproxy.sock" ] && break; sleep 0.05; done
sleep 0.5
echo "  (haproxy threads: $(ls /proc/$haproxy_pid/task | wc -l); relays are single-threaded)"
for round in $(seq "$rounds"); do
  echo "  round $round"
  measure "direct, 1 relay" "$direct_port" "$direct_pid"
  for n in 1 2 3; do
    for i in 1 2 3; do
      state=ready; [ "$i" -gt "$n" ] && state=maint
      admin "set server lumavane_relays/relay$i state $state" >/dev/null
    done
    sleep 0.3
    measure "haproxy, $n relay(s)" "$listen" "$haproxy_pid" "${relay_pids[@]:0:$n}"
  done
done

echo "== medians of $rounds rounds =="
python3 - "$work/results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    label, gbit, rate, *cpu = line.strip().split("|")
    runs.setdefault(label, []).append((float(gbit), float(rate), [c.split("=") for c in cpu]))
direct = statistics.median(r[0] for r in runs["direct, 1 relay"])
for label, rows in runs.items():
    gbit = statistics.median(r[0] for r in rows)
    rate = statistics.median(r[1] for r in rows)
    cpu = "  ".join("%s %.2f" % (name, statistics.median(float(r[2][i][1]) for r in rows))
                    for i, (name, _) in enumerate(rows[0][2]))
    print("  %-20s %6.2f Gbit/s (%.2f x direct)  %5.0f pairings/s  CPU s/GB: %s" % (label, gbit, gbit / direct, rate, cpu))
PY
echo "== $hold idle pairs held through haproxy and 3 relays =="
for i in 1 2 3; do admin "set server lumavane_relays/relay$i state ready" >/dev/null; done
sleep 0.3
fds() { ls /proc/"$1"/fd | wc -l; }
rss_kb() { awk '/VmRSS/ {print $2}' /proc/"$1"/status; }
base_fds=() base_rss=()
for pid in "${relay_pids[@]}"; do base_fds+=("$(fds "$pid")"); base_rss+=("$(rss_kb "$pid")"); done
haproxy_rss=$(rss_kb "$haproxy_pid")
mkfifo "$work/hold"
"$bench" hold "$listen" "$hold" <"$work/hold" >"$work/hold.out" &
pids+=($!)
exec {hold_fd}>"$work/hold"
for _ in $(seq 3000); do grep -q ready "$work/hold.out" 2>/dev/null && break; sleep 0.02; done
grep -q ready "$work/hold.out" || { echo "run.sh: the idle pairs did not open" >&2; exit 1; }
sleep 0.5
for i in 0 1 2; do
  pid=${relay_pids[$i]}
  held=$(( ($(fds "$pid") - base_fds[i]) / 2 ))
  rss=$(rss_kb "$pid")
  python3 -c "print(f'  relay{$i + 1}: {$held} pairs ({$held * 100 / $hold:.0f} %), resident {$rss / 1024:.1f} MB (+{($rss - ${base_rss[$i]}) * 1024 / max($held, 1):.0f} bytes per pair)')"
done
rss=$(rss_kb "$haproxy_pid")
python3 -c "print(f'  haproxy: resident {$rss / 1024:.1f} MB (+{($rss - $haproxy_rss) * 1024 / $hold:.0f} bytes per pair)')"
exec {hold_fd}>&-
