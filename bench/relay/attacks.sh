#!/usr/bin/env bash
# The relay under an attacker's and an operator's loads, measured on loopback:
#   1. waiting rooms filling the table: complete host hellos, each holding a room, from
#      334 addresses x 60 and from 700 addresses x 30 (the relay under a 20,000 open-file
#      limit), then 10 fresh pairs from other addresses;
#   2. fresh pairings during a flood of slow hellos whose senders reopen every connection
#      the relay closes (2,525 addresses x 8, from two processes: one holds at most 20,000
#      descriptors here), beside the same pairings with no flood: p50, relay CPU, log lines;
#   3. proxied pairings while 1,500 (and 6,000) connections from the balancer's address drip
#      a PROXY header one byte a second, and direct pairings beside them;
#   4. the rates of eight busy pairs under --total-mbps 200, and 50 and 200 busy pairs from one
#      address beside a busy pair and a 1 MB/s session from two others (rates, the session's delay);
#   5. the relay's resident memory with 1,000 pairs whose ends both write and never read
#      (64 KiB TCP buffers), with the default buffer budget and with --max-buffered-mb 32; then up to 3,000 such
#      pairs at Debian's default TCP buffers, fewer once the machine's TCP memory nears its
#      pressure threshold: the kernel's memory, machine-wide and in the relay's sockets;
#   6. the relay's CPU use with its descriptors exhausted and connections waiting at both
#      listeners;
#   7. self-paired hogs filling the table (host and viewer from the attacker's own address,
#      a byte every 30 s) from 40 addresses x 250 pairs and 400 x 25, with a help desk's 4
#      waiting hosts from one address held before them; then 10 fresh pairs from other
#      addresses and 5 pairs from the help desk's address.
#   9. (flood7, not in the default set) the same reconnecting slow-hello flood from
#      ATTACKERS processes (default one per core of ATTACK_CPUS, a taskset list, default
#      9-14), the relay on RELAY_CPUS (default 6-8): 330 fresh pairings over 33 s (p50, p99,
#      and where their time went: connects, the host's wait for 'W') and 16 closed pairing
#      loops for 10 s, beside the loops with no flood; meanwhile the listen-queue overflows
#      and SYN drops (nstat) and the listeners' accept queues (ss, ten samples a second).
#      RELAY_ARGS adds relay options.
#   8. 40 health checks as HAProxy sends them (PROXY header, then GET /health, 2 s each)
#      while 7,000 idle connections a second reach the metrics port: from the listed
#      balancer's address, and without a header from an address the relay does not list.
# Usage: bench/relay/attacks.sh [NATIVE_BUILD_DIR] (default build/native). Run it as root in a
# network namespace of its own (unshare --net, lo up): the floods churn many connections.
# RELAY=path measures another relay build with the same loads; ATTACKS="rooms flood" runs
# only the loads named (rooms flood drip shares stalled exhausted hogs health).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
relay=${RELAY:-$build/relay/lumavane-relay}
bench="$build/bench/relay/relay_bench"
ulimit -n 200000 2>/dev/null || ulimit -n "$(ulimit -Hn)"  # the floods hold over 20,000 connections
script=attacks.sh
source "$root/bench/lib/bench.sh"
# Each load runs the relay under its own open-file limit.
start_limited_relay() {  # start_limited_relay LOGFILE NOFILE ARGS...
  local log=$1; relay_nofile=$2; shift 2
  start_relay "$log" "$@"
}
rss_mb() { awk '/VmRSS/ {printf "%.1f", $2/1024}' /proc/"$relay_pid"/status; }
wanted() { [[ " ${ATTACKS:-rooms flood drip shares stalled exhausted hogs health} " == *" $1 "* ]]; }
cpu_percent() { python3 -c "print(f'{($2 - $1) / $3 * 100:.0f}')"; }  # cpu_percent BEFORE AFTER SECONDS

if wanted rooms; then
  for shape in "334 60" "700 30"; do
    set -- $shape
    echo "== waiting rooms fill the table: $1 addresses x $2 host hellos, then 10 fresh pairs (open-file limit 20000) =="
    start_limited_relay "$work/rooms.log" 20000
    # Two attacking processes with half the addresses each (one holds at most 20,000
    # descriptors here); the fresh pairs come from a third once both hold their rooms.
    half=$(($1 / 2))
    "$bench" rooms "$relay_port" "$half" "$2" 8 >"$work/rooms1.out" & attackers=($!)
    for _ in $(seq 1500); do grep -q rooms_held "$work/rooms1.out" && break; sleep 0.02; done
    FLOOD_FIRST_SOURCE=$half "$bench" rooms "$relay_port" $(($1 - half)) "$2" 5 >"$work/rooms2.out" & attackers+=($!)
    pids+=("${attackers[@]}")
    for _ in $(seq 1500); do grep -q rooms_held "$work/rooms2.out" && break; sleep 0.02; done
    echo "  fresh: $("$bench" flood "$relay_port" 0 0 10 2)"
    wait "${attackers[@]}" || true
    echo "  attackers: $(tr '\n' ' ' <"$work/rooms1.out")/ $(tr '\n' ' ' <"$work/rooms2.out")"
    stop_relay
  done
fi

if wanted flood; then
  echo "== reconnecting slow-hello flood: 2525 addresses x 8 partial hellos, 22 fresh pairings over 20 s =="
  start_limited_relay "$work/quiet.log" 20000 --log-level info
  echo "  quiet: $("$bench" flood "$relay_port" 0 0 22 20)"
  stop_relay
  start_limited_relay "$work/flood.log" 20000 --log-level info
  # The attacker is two processes (one holds at most 20,000 descriptors here), 1,263 and
  # 1,262 addresses; the fresh pairings come from a third.
  "$bench" flood "$relay_port" 1263 8 0 24 >"$work/attacker1.out" & attackers=($!)
  FLOOD_FIRST_SOURCE=1263 "$bench" flood "$relay_port" 1262 8 0 24 >"$work/attacker2.out" & attackers+=($!)
  pids+=("${attackers[@]}")
  sleep 3
  before=$(cpu_seconds "$relay_pid"); started=$(date +%s.%N)
  echo "  flood: $("$bench" flood "$relay_port" 0 0 22 20)"
  after=$(cpu_seconds "$relay_pid"); ended=$(date +%s.%N)
  wait "${attackers[@]}" || true
  echo "  attackers: $(cat "$work/attacker1.out")"
  echo "             $(cat "$work/attacker2.out")"
  stop_relay
  echo "  relay_cpu_seconds=$(python3 -c "print(f'{$after - $before:.1f}')") of $(python3 -c "print(f'{$ended - $started:.1f}')") s;" \
    "log lines: $(wc -l <"$work/flood.log") in all, $(grep -c 'reason=hello_evicted' "$work/flood.log" || true) naming hello_evicted"
fi

if [[ " ${ATTACKS:-} " == *" flood7 "* ]]; then
  relay_cpus=${RELAY_CPUS:-6-8}
  attack_list=${ATTACK_CPUS:-9-14}  # a taskset list: one attacking process per core
  read -r -a attack_cpus <<<"$(python3 -c "
cores = []
for part in '$attack_list'.split(','):
    a, _, b = part.partition('-')
    cores += range(int(a), int(b or a) + 1)
print(*cores)")"
  attackers_wanted=${ATTACKERS:-${#attack_cpus[@]}}
  counters="TcpExtListenOverflows TcpExtListenDrops TcpExtTCPReqQFullDrop TcpExtSyncookiesSent"
  tcp_counters() { nstat -az $counters | awk 'NR > 1 && $1 !~ /^#/ {printf "%s ", $2}'; }
  # Every listener's accept queue (Recv-Q) summed, ten times a second, while the file $1 exists.
  sample_queues() {
    while [ -e "$1" ]; do
      ss -ltnH "sport = :$relay_port" | awk '{q += $2} END {print q + 0}'
      sleep 0.1
    done
  }
  # Each relay thread's name, id, user and system ticks, and the times it slept (a lock
  # it waited for, or nothing to do).
  thread_ticks() {
    for t in /proc/"$relay_pid"/task/*; do
      echo "$(cat "$t"/comm) ${t##*/} $(cut -d' ' -f14,15 "$t"/stat) $(awk '/^voluntary_ctxt/ {print $2}' "$t"/status)"
    done
  }
  # Per kind of thread (admission threads, the rest): user and system seconds and sleeps
  # a second between two snapshots, and the busiest one thread's share of a core.
  thread_cpu() {  # thread_cpu BEFORE AFTER SECONDS
    python3 - "$@" "$(getconf CLK_TCK)" <<'PY'
import re, sys
before, after, seconds, hz = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
def load(path):
    return {f[1]: (re.sub(r"-\d+$", "", f[0]), int(f[2]), int(f[3]), int(f[4])) for f in (l.split() for l in open(path))}
b, a, kinds, busiest = load(before), load(after), {}, 0.0
for tid, (kind, user, system, sleeps) in a.items():
    u0, s0, w0 = b.get(tid, (kind, 0, 0, 0))[1:]
    k = kinds.setdefault(kind, [0, 0.0, 0.0, 0])
    k[0] += 1; k[1] += (user - u0) / hz; k[2] += (system - s0) / hz; k[3] += sleeps - w0
    busiest = max(busiest, (user - u0 + system - s0) / hz / seconds)
print(" ".join(f"{kind}x{n}: user={u:.1f}s sys={s:.1f}s sleeps/s={w / seconds:.0f}" for kind, (n, u, s, w) in sorted(kinds.items())),
      f"busiest_thread={busiest * 100:.0f}%")
PY
  }
  pinned_relay() {  # the relay started on relay_cpus
    local saved=$relay; relay_wrapper=$work/pinned-relay
    printf '#!/bin/sh\nexec taskset -c %s %s "$@"\n' "$relay_cpus" "$saved" >"$relay_wrapper"; chmod +x "$relay_wrapper"
    relay=$relay_wrapper; start_limited_relay "$@"; relay=$saved
  }
  echo "== reconnecting slow-hello flood from $attackers_wanted processes (cores $attack_list), relay on cores $relay_cpus${RELAY_ARGS:+ with $RELAY_ARGS} =="
  pinned_relay "$work/quiet7.log" 20000 ${RELAY_ARGS:-}
  clients=(taskset -c "$attack_list" "$bench")  # the measuring clients stay off the relay's cores
  echo "  quiet loops: $("${clients[@]}" pairing-rate "$relay_port" 16 10 127.4)"
  stop_relay
  pinned_relay "$work/flood7.log" 20000 --log-level info ${RELAY_ARGS:-}
  echo "  relay: $(head -1 "$work/flood7.log" | grep -o 'max_connections=[0-9]*\|workers=[0-9]*\|admission_threads=[0-9]*' | tr '\n' ' ')"
  per=$((2525 / attackers_wanted + 1)); attackers=()
  for ((i = 0; i < attackers_wanted; i++)); do
    core=${attack_cpus[$((i % ${#attack_cpus[@]}))]}
    FLOOD_FIRST_SOURCE=$((i * per)) taskset -c "$core" "$bench" flood "$relay_port" "$per" 8 0 52 \
      >"$work/attacker7-$i.out" & attackers+=($!)
  done
  pids+=("${attackers[@]}")
  sleep 4
  before_counters=($(tcp_counters)); before=$(cpu_seconds "$relay_pid"); started=$(date +%s.%N)
  thread_ticks >"$work/ticks-before"
  : >"$work/sampling"; sample_queues "$work/sampling" >"$work/queues" & sampler=$!
  echo "  fresh: $("${clients[@]}" flood "$relay_port" 0 0 330 33)"
  echo "  flood loops: $("${clients[@]}" pairing-rate "$relay_port" 16 10 127.4)"
  after=$(cpu_seconds "$relay_pid"); ended=$(date +%s.%N); after_counters=($(tcp_counters))
  thread_ticks >"$work/ticks-after"
  rm -f "$work/sampling"; wait "$sampler" || true
  wait "${attackers[@]}" || true
  read -r -a names <<<"$counters"
  deltas=""
  for i in "${!names[@]}"; do deltas+="${names[$i]#TcpExt}=$((after_counters[i] - before_counters[i])) "; done
  echo "  $deltas"
  echo "  accept_queues: $(sort -n "$work/queues" | awk '{v[NR] = $1; s += $1} END {printf "mean=%.0f p50=%d max=%d samples=%d", s / NR, v[int(NR / 2) + 1], v[NR], NR}')" \
    "relay_cpu_seconds=$(python3 -c "print(f'{$after - $before:.1f}')") of $(python3 -c "print(f'{$ended - $started:.1f}')") s"
  echo "  relay threads: $(thread_cpu "$work/ticks-before" "$work/ticks-after" "$(python3 -c "print($ended - $started)")")"
  echo "  attackers: $(sed -n 's/.*reopens_per_second=\([0-9]*\).*/\1/p' "$work"/attacker7-*.out | awk '{s += $1} END {print s}') reopens/s in all"
  stop_relay
fi

if wanted drip; then
  for dripping in 1500 6000; do
    echo "== dripped PROXY headers: $dripping connections from the balancer, a byte a second; 10 proxied and 10 direct pairings over 10 s =="
    start_limited_relay "$work/drip.log" 20000 --proxy-protocol 127.0.0.1
    echo "  $("$bench" drip "$relay_port" "$dripping" 10 10)"
    stop_relay
  done
fi

if wanted shares; then
echo "== eight busy pairs under --total-mbps 200, rates over 3 s =="
start_limited_relay "$work/shares.log" 4096 --total-mbps 200
echo "  $("$bench" shares "$relay_port" 8 3)"
stop_relay
for attackers in 50 200; do
  echo "== $attackers busy pairs from one address, a busy pair and a 1 MB/s session from two others, --total-mbps 200, 5 s =="
  start_limited_relay "$work/shares.log" 4096 --total-mbps 200 --max-per-ip 1000 --max-pending-per-ip 1000
  echo "  $("$bench" net-shares "$relay_port" "$attackers" 5)"
  stop_relay
done
fi

if wanted stalled; then
# The relay's own memory is measured with small TCP buffers in this namespace (64 KiB,
# as the stall tests have): at the kernel's default sizes 1,000 stalled pairs pass the
# machine's TCP memory hard limit, which every socket on the machine shares.
rmem=$(sysctl -n net.ipv4.tcp_rmem); wmem=$(sysctl -n net.ipv4.tcp_wmem)
sysctl -qw net.ipv4.tcp_rmem="4096 32768 65536" net.ipv4.tcp_wmem="4096 16384 65536"
for budget in default 32; do
  echo "== 1000 stalled pairs (both ends write, neither reads), buffer budget: $budget =="
  args=()
  [ "$budget" != default ] && args=(--max-buffered-mb "$budget")
  start_limited_relay "$work/stalled.log" 8192 --max-per-ip 4000 "${args[@]}"
  base=$(rss_mb)
  mkfifo "$work/hold-$budget"
  "$bench" stalled "$relay_port" 1000 127.0.0.7 <"$work/hold-$budget" >"$work/stalled.out" 2>&1 & pids+=($!)
  exec {hold}>"$work/hold-$budget"
  for _ in $(seq 6000); do grep -q ready "$work/stalled.out" 2>/dev/null && break; sleep 0.02; done
  sleep 0.5
  echo "  relay_rss=$(rss_mb) MB (at start ${base} MB)"
  echo "  $(grep stalled_pairs "$work/stalled.out")"
  exec {hold}>&-
  stop_relay
done
# What the kernel holds for stalled pairs, at Debian's stock TCP buffers: the load fixes
# its own receive buffers and unsent bytes small, so the machine's TCP memory shows mostly
# the relay's sockets, and it stops opening pairs once that memory nears the pressure
# threshold.
echo "== up to 3000 stalled pairs at Debian's default TCP buffers: the kernel's memory =="
sysctl -qw net.ipv4.tcp_rmem="4096 131072 6291456" net.ipv4.tcp_wmem="4096 16384 4194304"
start_limited_relay "$work/stalled.log" 8192 --max-per-ip 8000
mkfifo "$work/hold-kernel"
STALLED_CLIENT_BUFFER_KB=64 "$bench" stalled "$relay_port" 3000 127.0.0.7 <"$work/hold-kernel" >"$work/stalled.out" 2>&1 &
pids+=($!)
exec {hold}>"$work/hold-kernel"
for _ in $(seq 6000); do grep -q ready "$work/stalled.out" 2>/dev/null && break; sleep 0.02; done
sleep 3
echo "  $(grep stalled_pairs "$work/stalled.out")"
ss -tmnH state established "( sport = :$relay_port )" | python3 -c '
import re, sys
r, w, n = 0, 0, 0
for m in re.finditer(r"skmem:\(r(\d+),.*?,w(\d+),", sys.stdin.read()):
    n += 1; r += int(m.group(1)); w += int(m.group(2))
n = max(n, 1)
print(f"  relay sockets: {n}, per socket {r / n / 1024:.0f} kB received and unread, {w / n / 1024:.0f} kB to send;"
      f" per pair {(r + w) * 2 / n / 1e6:.2f} MB")'
exec {hold}>&-
stop_relay
sysctl -qw net.ipv4.tcp_rmem="$rmem" net.ipv4.tcp_wmem="$wmem"
fi

if wanted exhausted; then
echo "== descriptors exhausted: 256-descriptor relay full of waiting hosts, 50 connections waiting at each listener =="
start_limited_relay "$work/exhausted.log" 256 --metrics 127.0.0.1:0 --room-seconds 600 --max-per-ip 1000 \
  --max-waiting-per-ip 1000 --max-connections 20000  # caps above the limit, so the descriptors run out first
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
fi

if wanted hogs; then
  for shape in "40 250" "400 25"; do
    set -- $shape
    echo "== self-paired hogs: $1 addresses x $2 pairs, a help desk's 4 waiting hosts, 10 fresh pairs, 5 help desk pairs (open-file limit 20000) =="
    start_limited_relay "$work/hogs.log" 20000 --metrics 127.0.0.1:0
    # The help desk (source 900) holds its rooms before the hogs come.
    FLOOD_FIRST_SOURCE=900 "$bench" rooms "$relay_port" 1 4 30 >"$work/desk.out" & desk=$!
    for _ in $(seq 500); do grep -q rooms_held "$work/desk.out" && break; sleep 0.02; done
    "$bench" hogs "$relay_port" "$1" "$2" 20 >"$work/hogs.out" & hogs=$!
    pids+=("$desk" "$hogs")
    for _ in $(seq 3000); do grep -q hog_pairs= "$work/hogs.out" && break; sleep 0.02; done
    echo "  hogs: $(head -1 "$work/hogs.out")"
    echo "  fresh: $("$bench" flood "$relay_port" 0 0 10 2)"
    echo "  help desk pairs: $(FLOOD_FIRST_SOURCE=900 "$bench" hogs "$relay_port" 1 5 0 | head -1)"
    largest=$(curl -s "http://127.0.0.1:$metrics_port/metrics" | grep -E '^lumavane_relay_largest_network_connections|reason="(pair_evicted|room_evicted|max_connections)"' | tr '\n' ' ')
    echo "  metrics: $largest"
    wait "$desk" "$hogs" || true
    echo "  help desk: $(tr '\n' ' ' <"$work/desk.out")/ hogs: $(tail -1 "$work/hogs.out")"
    stop_relay
  done
fi

if wanted health; then
echo "== 40 health checks, 500 ms apart, while 7000 idle connections a second reach the metrics port =="
start_limited_relay "$work/health.log" 20000 --metrics 127.0.0.1:0 --proxy-protocol 127.0.0.2
python3 - "$metrics_port" <<'PY'
import multiprocessing, socket, statistics, sys, time
port = int(sys.argv[1])
HEADER = b"\r\n\r\n\x00\r\nQUIT\n\x20\x00\x00\x00"  # what HAProxy 2.6 sends before a check

def flood(rate, seconds, opened):  # idle connections at a steady rate, each kept 1 s
    held, start, n = [], time.monotonic(), 0
    while time.monotonic() - start < seconds:
        due = start + n / rate
        if time.monotonic() < due: time.sleep(max(0, due - time.monotonic())); continue
        try:
            s = socket.socket(); s.setblocking(False); s.connect_ex(("127.0.0.1", port)); held.append((due, s))
        except OSError: pass
        n += 1
        while held and held[0][0] < due - 1: held.pop(0)[1].close()
    opened.value += n

def check(source, header):
    s = socket.socket(); s.bind((source, 0)); s.settimeout(2); began = time.monotonic()
    try:
        s.connect(("127.0.0.1", port)); s.sendall(header + b"GET /health HTTP/1.0\r\n\r\n")
        answer = b""
        while True:
            part = s.recv(4096)
            if not part: break
            answer += part
        return answer.startswith(b"HTTP/1.1 200"), (time.monotonic() - began) * 1000
    except OSError:
        return False, (time.monotonic() - began) * 1000
    finally:
        s.close()

for source, header, who in (("127.0.0.2", HEADER, "listed balancer, with its PROXY header"),
                            ("127.0.0.3", b"", "unlisted address, no header (a scraper's slots)")):
    opened = multiprocessing.Value("l", 0)
    floods = [multiprocessing.Process(target=flood, args=(1750, 21.5, opened)) for _ in range(4)]
    for f in floods: f.start()
    time.sleep(0.5)
    results = []
    for _ in range(40):
        results.append(check(source, header)); time.sleep(0.5)
    for f in floods: f.join()
    ms = sorted(r[1] for r in results if r[0])
    passed = sum(1 for r in results if r[0])
    print(f"  from the {who}: {passed} of 40 checks passed"
          + (f", p50 {statistics.median(ms):.1f} ms, max {ms[-1]:.1f} ms" if ms else "")
          + f"; flood {opened.value / 21.5:.0f} connections/s", flush=True)
PY
stop_relay
fi
