# Shared pieces of the benchmark scripts: a work folder and the processes
# started into it, stopped on exit; free ports, fields of a tool's output,
# CPU time of a process; and the relay started on a free loopback port.
# Source it after setting `relay` (the relay binary) and `script` (a name for messages).

work=$(mktemp -d)
pids=()
bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap bench_cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" | head -n 1; }
# CPU seconds of a process, with its reaped children when asked (socat forks per connection).
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" -v kids="${2:-0}" '{print ($14 + $15 + kids * ($16 + $17)) / hz}' /proc/"$1"/stat; }

# start_relay LOGFILE ARGS...: runs the relay on 127.0.0.1:0 (under $relay_nofile
# open files when set) and reads its ports from the start line: sets relay_pid,
# relay_port and, with --metrics, metrics_port.
start_relay() {
  local log=$1; shift
  local limit=()
  [ -n "${relay_nofile:-}" ] && limit=(prlimit --nofile="$relay_nofile")
  : >"$log"  # there before the relay starts, so reading it never races the redirection
  "${limit[@]}" "$relay" --listen 127.0.0.1:0 --log-level warn "$@" 2>>"$log" >/dev/null &
  relay_pid=$!
  pids+=("$relay_pid")
  for _ in $(seq 500); do
    relay_port=$(sed -n '1s/.*listen=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    metrics_port=$(sed -n '1s/.*metrics=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [ -n "$relay_port" ] && return 0
    sleep 0.01
  done
  echo "$script: relay did not start" >&2; cat "$log" >&2; exit 1
}
stop_relay() { kill "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; }
