#!/usr/bin/python3
"""Relay benchmark, all measured side by side in one run on loopback:

  1. one stream's throughput: iperf3 direct, the same stream direct and through
     socat tuned with 256 KiB buffers (-b 262144, the relay's own read size), and
     through lumavane-relay;
  2. eight concurrent streams the same three ways, with each forwarder's CPU
     seconds per gigabyte moved (for iperf3, its receiving end's);
  3. pairing latency (viewer hello sent -> 'P' received) while 1,000 pairings per
     second arrive;
  4. the relay's resident memory holding 10,000 paired idle sessions;
  5. its resident memory with up to 3,000 stalled pairs (both ends write, neither reads),
     and again once they have closed while one pair stalled after them stays open (the
     load stops short of the machine's TCP memory pressure; all 3,000 fit in a network
     namespace of this run's own with 64 KiB TCP buffers, as attacks.sh runs them);
  6. its CPU time with 10,000 ends under --session-mbps, each waiting for its tokens
     in turn, while they stream and when they all close at once;
  7. 1, 8, 64 and 512 concurrent pairs through socat -b 262144 (forking) and through
     the relay at each worker count: aggregate Gbit/s, cores used (CPU time over wall
     time) and CPU seconds per gigabyte; the one pair again in alternating rounds, its
     median rate against the single-threaded relay's;
  8. pairing latency at 1,000 pairings per second as in part 3, then the pairing rate
     (closed loops, pairs per second) and its p50/p99, at each worker count, quiet and
     under the reconnecting slow-hello flood of attacks.sh;
  9. resident memory of 10,000 idle pairs at each worker count.

Prints the figures; no pass or fail. Needs iperf3 and socat.

  run.py [NATIVE_BUILD_DIR] [--relay BIN] [--baseline BIN] [--workers 1,4,N] [--seconds N]
         [--only PART,...]

NATIVE_BUILD_DIR defaults to build/native; --relay runs another relay binary
(an older build, say) with the same load generator; --only runs some of the
parts: stream, streams, latency, idle, stalled, capped, scaling, pairing, workers-idle.
--workers lists the worker counts of parts 7-9 (N: the CPUs this process may run
on); a relay without --workers runs them once, as it is. --baseline names the
single-threaded relay the one pair of part 7 is compared with (default: the relay
with --workers 1, when it has the option). LUMAVANE_BENCH_SECONDS sets the default
of --seconds (5), LUMAVANE_BENCH_CAPPED_MBPS the cap of part 6 (0.1)."""

import argparse
import json
import os
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOCAT_BUFFER = 262144
IDLE_PAIRS = 10000
STALLED_PAIRS = 3000
CAPPED_PAIRS = 5000
CAPPED_MBPS = os.environ.get("LUMAVANE_BENCH_CAPPED_MBPS", "0.1")
MANY_FROM_ONE_ADDRESS = ["--max-per-ip", "100000", "--max-pending-per-ip", "100000"]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(root, "build", "native"))
    parser.add_argument("--relay", help="the relay binary (default: the build's)")
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("LUMAVANE_BENCH_SECONDS", "5")))
    parser.add_argument("--only", help="comma-separated parts to run (default: all)")
    parser.add_argument("--workers", default="1,4,N", help="worker counts of parts 7-9 (default 1,4,N)")
    parser.add_argument("--baseline", help="single-threaded relay for the one-pair comparison")
    return parser.parse_args(argv)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid, children=False):
    """User plus system CPU seconds of a process, with its reaped children when asked."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    if children:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / os.sysconf("SC_CLK_TCK")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def field(text, name):
    match = re.search(r"\b%s=([0-9.]+)" % name, text)
    if match is None:
        raise SystemExit("run.py: no %s= in %r" % (name, text))
    return float(match.group(1))


def ratio(a, b):
    return "%.2f" % (a / b)


def per_gigabyte(cpu, byte_count):
    return "%.2f" % (cpu / (byte_count / 1e9))


def mib(kib):
    return "%.1f MB" % (kib / 1024)


class Bench:
    """The programs under test and every process started, stopped on exit."""

    def __init__(self, args, work):
        build = os.path.abspath(args.build)
        self.relay = os.path.abspath(args.relay) if args.relay else os.path.join(build, "relay", "lumavane-relay")
        self.load = os.path.join(build, "bench", "relay", "relay_bench")
        self.seconds = args.seconds
        self.work = work
        self.baseline = os.path.abspath(args.baseline) if args.baseline else None
        self.worker_counts = worker_counts(self.relay, args.workers)
        self.processes = []
        for tool in ("iperf3", "socat", self.relay, self.load):
            if shutil.which(tool) is None:
                raise SystemExit("run.py: %s not found (build the native preset)" % tool)

    def start(self, command, **options):
        process = subprocess.Popen(command, **options)
        self.processes.append(process)
        return process

    def load_run(self, *arguments):
        """Runs the load generator to its end and returns what it printed."""
        return subprocess.run([self.load] + [str(a) for a in arguments], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.strip()

    def try_load_run(self, *arguments):
        """As load_run, but None when the load generator fails (a relay build under test broke)."""
        done = subprocess.run([self.load] + [str(a) for a in arguments], stdout=subprocess.PIPE, text=True)
        return done.stdout.strip() if done.returncode == 0 else None

    def hold(self, *arguments):
        """Starts the load generator in a mode that prints "ready" and holds until stdin closes."""
        process = self.start([self.load] + [str(a) for a in arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
        line = process.stdout.readline()
        if not line.startswith("ready"):
            raise SystemExit("run.py: relay_bench %s failed" % arguments[0])
        return process

    def release(self, process):
        process.stdin.close()
        process.wait()

    def start_relay(self, name, *options, program=None, nofile=None):
        """The relay on a free loopback port; returns (process, port) once it has logged its start."""
        log_path = os.path.join(self.work, name + ".log")
        log = open(log_path, "w")
        limit = ["prlimit", "--nofile=%d" % nofile] if nofile else []
        process = self.start(limit + [program or self.relay, "--listen", "127.0.0.1:0", "--log-level", "warn"] +
                             list(options), stdout=subprocess.DEVNULL, stderr=log)
        for _ in range(500):
            with open(log_path) as f:
                match = re.search(r"listen=127\.0\.0\.1:(\d+)", f.readline())
            if match:
                return process, int(match.group(1))
            time.sleep(0.01)
        with open(log_path) as f:
            raise SystemExit("run.py: relay did not start\n" + f.read())

    def stop(self, process):
        if process.poll() is None:
            process.kill()
        process.wait()

    def stop_all(self):
        for process in self.processes:
            self.stop(process)


def iperf3(bench, streams):
    """iperf3 direct: Mbit/s received, and the receiving end's CPU seconds per gigabyte."""
    port = free_port()
    bench.start(["iperf3", "-s", "-1", "-p", str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    out = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t", str(int(bench.seconds)), "-P",
                          str(streams), "-J"], check=True, stdout=subprocess.PIPE, text=True).stdout
    end = json.loads(out)["end"]
    received = end["sum_received"]
    cpu = end["cpu_utilization_percent"]["remote_total"] / 100 * received["seconds"]
    return received["bits_per_second"] / 1e6, per_gigabyte(cpu, received["bytes"])


def through_socat(bench, mode, streams):
    """The load generator's streams through socat -b 262144 (forking per connection for several);
    returns (output, socat's CPU seconds)."""
    sink, via = free_port(), free_port()
    listen = "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % via + (",fork" if streams > 1 else "")
    socat = bench.start(["socat", "-b", str(SOCAT_BUFFER), listen, "TCP:127.0.0.1:%d" % sink])
    time.sleep(0.2)
    before = cpu_seconds(socat.pid, children=True)
    arguments = [mode, sink, via, bench.seconds] + ([streams] if streams > 1 else [])
    out = bench.load_run(*arguments)
    time.sleep(0.5)  # the per-connection children exit and are reaped
    cpu = cpu_seconds(socat.pid, children=True) - before
    bench.stop(socat)
    return out, cpu


def one_stream(bench):
    print("== throughput, one stream for %gs each ==" % bench.seconds)
    iperf, _ = iperf3(bench, 1)
    sink = free_port()
    direct = field(bench.load_run("stream-plain", sink, sink, bench.seconds), "mbit_per_second")
    socat = field(through_socat(bench, "stream-plain", 1)[0], "mbit_per_second")
    relay, port = bench.start_relay("relay-stream")
    through_relay = field(bench.load_run("stream-relay", port, bench.seconds), "mbit_per_second")
    bench.stop(relay)
    for label, mbps in (("iperf3 direct", iperf), ("relay_bench direct", direct),
                        ("relay_bench through socat -b %d" % SOCAT_BUFFER, socat),
                        ("relay_bench through lumavane-relay", through_relay)):
        print("  %-40s %8.0f Mbit/s" % (label, mbps))
    print("  relay / iperf3 direct   = %s   (target >= 0.5)" % ratio(through_relay, iperf))
    print("  relay / socat (tuned)   = %s   (target >= 1.0)" % ratio(through_relay, socat))
    print("  relay / relay_bench direct = %s" % ratio(through_relay, direct))


def eight_streams(bench):
    print("== eight concurrent streams for %gs each ==" % bench.seconds)
    iperf, iperf_gb = iperf3(bench, 8)
    socat_out, socat_cpu = through_socat(bench, "streams-plain", 8)
    relay, port = bench.start_relay("relay-streams")
    before = cpu_seconds(relay.pid)
    relay_out = bench.load_run("streams-relay", port, bench.seconds, 8)
    relay_cpu = cpu_seconds(relay.pid) - before
    bench.stop(relay)
    socat_mbps, relay_mbps = field(socat_out, "mbit_per_second"), field(relay_out, "mbit_per_second")
    rows = (("iperf3 -P 8 direct (receiving end)", iperf, iperf_gb),
            ("socat -b %d, fork" % SOCAT_BUFFER, socat_mbps, per_gigabyte(socat_cpu, field(socat_out, "bytes"))),
            ("lumavane-relay", relay_mbps, per_gigabyte(relay_cpu, field(relay_out, "bytes"))))
    for label, mbps, gb in rows:
        print("  %-40s %8.0f Mbit/s %8s CPU s/GB" % (label, mbps, gb))
    print("  relay / iperf3 -P 8     = %s" % ratio(relay_mbps, iperf))
    print("  relay / socat (tuned)   = %s" % ratio(relay_mbps, socat_mbps))


def pairing_latency(bench):
    print("== pairing latency, 1000 pairings per second for %gs ==" % bench.seconds)
    # Every pairing comes from one address, each viewer connecting 20 ms before its hello:
    # the per-address caps are lifted for this synthetic load.
    relay, port = bench.start_relay("relay-latency", *MANY_FROM_ONE_ADDRESS)
    latency = bench.load_run("latency", port, 1000, bench.seconds, "127.0.0.9")
    bench.stop(relay)
    print("  " + latency)
    print("  p99 = %.0f us   (target <= 1000 us)" % field(latency, "p99_us"))


def idle_pairs(bench, options=(), heading=True):
    if heading:
        print("== resident memory with idle paired sessions ==")
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    # The relay needs two descriptors per pair plus some of its own (more with more workers).
    pairs = min((limit - 128) // 2, IDLE_PAIRS)
    if pairs < IDLE_PAIRS:
        print("  note: open-file limit %d allows %d pairs here, not %d" % (limit, pairs, IDLE_PAIRS))
    relay, port = bench.start_relay("relay-idle", "--max-connections", str(2 * pairs), *MANY_FROM_ONE_ADDRESS,
                                    *options)
    base = resident_kib(relay.pid)
    clients = 4
    holders = []
    for i in range(clients):
        share = pairs // clients + (1 if i < pairs % clients else 0)
        holders.append(bench.start([bench.load, "idle", str(port), str(share), "127.0.0.%d" % (i + 2)],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True))
    for holder in holders:
        if not holder.stdout.readline().startswith("ready"):
            raise SystemExit("run.py: an idle client failed")
    time.sleep(0.5)
    rss = resident_kib(relay.pid)
    per_pair = (rss - base) * 1024 / pairs
    at_full = base + (rss - base) * IDLE_PAIRS / pairs
    print("  pairs=%d relay_rss=%s (at start %s, %.0f bytes per pair)" % (pairs, mib(rss), mib(base), per_pair))
    print("  at %d pairs: %s   (target <= 150 MB; <= 1 KB a pair)" % (IDLE_PAIRS, mib(at_full)))
    for holder in holders:
        bench.release(holder)
    bench.stop(relay)


def stalled_pairs(bench):
    print("== resident memory with up to %d stalled pairs (both ends write, neither reads; fewer once the machine's "
          "TCP memory nears pressure, the load says how many), default budget ==" % STALLED_PAIRS)
    relay, port = bench.start_relay("relay-stalled", *MANY_FROM_ONE_ADDRESS)
    base = resident_kib(relay.pid)
    stalled = bench.hold("stalled", port, STALLED_PAIRS, "127.0.0.7")
    time.sleep(0.5)
    during = resident_kib(relay.pid)
    # One pair stalled after the others stays open: its buffers are the newest in the heap.
    last = bench.hold("stalled", port, 1, "127.0.0.8")
    bench.release(stalled)
    time.sleep(1)
    after = resident_kib(relay.pid)
    bench.release(last)
    time.sleep(0.5)
    closed = resident_kib(relay.pid)
    print("  relay_rss at start %s, stalled %s, once they closed (one pair still stalled) %s, all closed %s" %
          (mib(base), mib(during), mib(after), mib(closed)))
    bench.stop(relay)


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def capped_ends(bench):
    print("== %d capped ends (--session-mbps %s, both ways), streaming for %gs, then closing at once ==" %
          (2 * CAPPED_PAIRS, CAPPED_MBPS, bench.seconds))
    relay, port = bench.start_relay("relay-capped", "--session-mbps", CAPPED_MBPS, *MANY_FROM_ONE_ADDRESS)
    idle = open_descriptors(relay.pid)
    capped = bench.hold("capped", port, CAPPED_PAIRS, "127.0.0.10")
    start = cpu_seconds(relay.pid)
    time.sleep(bench.seconds)
    streamed = cpu_seconds(relay.pid)
    began = time.monotonic()
    bench.release(capped)
    while open_descriptors(relay.pid) > idle and time.monotonic() - began < 120:
        time.sleep(0.01)
    closed = cpu_seconds(relay.pid)
    print("  relay CPU while streaming %.2f s per second; closing them all %.2f s (%.1f s until the last closed)" %
          ((streamed - start) / bench.seconds, closed - streamed, time.monotonic() - began))
    bench.stop(relay)


def worker_counts(relay, wanted):
    """The worker counts to measure: [None] (the relay as it is) when it has no --workers."""
    usage = subprocess.run([relay, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    if "--workers" not in usage:
        return [None]
    cpus = len(os.sched_getaffinity(0))
    counts = []
    for item in wanted.split(","):
        count = cpus if item.strip() == "N" else int(item)
        if count not in counts:
            counts.append(count)
    return counts


def workers_label(count):
    return "one thread (no --workers)" if count is None else "--workers %d" % count


def workers_options(count):
    return [] if count is None else ["--workers", str(count)]


SCALING_PAIRS = (1, 8, 64, 512)
ONE_PAIR_ROUNDS = 7  # one stream's rate moves by about 10 % with where its threads land


def relay_streams(bench, pairs, options, program=None):
    """PAIRS streams through a relay; returns (Mbit/s, bytes, wall seconds, relay CPU seconds)."""
    relay, port = bench.start_relay("relay-scaling", *(options + MANY_FROM_ONE_ADDRESS), program=program)
    before = cpu_seconds(relay.pid)
    out = bench.try_load_run("streams-relay", port, bench.seconds, pairs)
    cpu = cpu_seconds(relay.pid) - before if relay.poll() is None else 0
    bench.stop(relay)
    if out is None:
        return None
    return field(out, "mbit_per_second"), field(out, "bytes"), field(out, "seconds"), cpu


def scaling_row(label, mbps, byte_count, seconds, cpu):
    if mbps is None:
        print("  %-34s failed (the load generator's pairs did not all open or stream)" % label)
        return
    print("  %-34s %7.1f Gbit/s  %5.2f cores  %6s CPU s/GB" % (label, mbps / 1000, cpu / seconds,
                                                                   per_gigabyte(cpu, byte_count)))


def concurrent_pairs(bench):
    print("== 1, 8, 64 and 512 concurrent pairs for %gs each: socat -b %d (fork) beside the relay ==" %
          (bench.seconds, SOCAT_BUFFER))
    one_pair = {}
    for pairs in SCALING_PAIRS:
        print(" %d pair%s" % (pairs, "s" if pairs > 1 else ""))
        if pairs == 1:
            socat_out, socat_cpu = through_socat(bench, "stream-plain", 1)
        else:
            socat_out, socat_cpu = through_socat(bench, "streams-plain", pairs)
        socat = (field(socat_out, "mbit_per_second"), field(socat_out, "bytes"), field(socat_out, "seconds"),
                 socat_cpu)
        scaling_row("socat -b %d%s" % (SOCAT_BUFFER, ", fork" if pairs > 1 else ""), *socat)
        if pairs == 1 and bench.baseline:
            base = relay_streams(bench, 1, [], program=bench.baseline)
            if base is not None:
                scaling_row("baseline relay (--baseline)", *base)
                one_pair["baseline"] = base[0]
        for count in bench.worker_counts:
            measured = relay_streams(bench, pairs, workers_options(count))
            if measured is None:
                scaling_row("relay, " + workers_label(count), None, 0, 0, 0)
                continue
            scaling_row("relay, " + workers_label(count), *measured)
            socat_gb, relay_gb = socat[3] / socat[1], measured[3] / measured[1]
            print("  %-34s aggregate %.2f x socat (goal at 8 pairs >= 0.8), CPU s/GB %.2f x socat (goal <= 1.1)" %
                  ("", measured[0] / socat[0], relay_gb / socat_gb))
            if pairs == 1:
                one_pair[count] = measured[0]
    one_pair_rounds(bench, one_pair)


def one_pair_rounds(bench, first):
    """The one-pair comparison again in alternating rounds; each configuration's median rate."""
    if "baseline" not in first and 1 not in first:
        return
    rates = {key: [mbps] for key, mbps in first.items()}
    for _ in range(ONE_PAIR_ROUNDS - 1):
        for key in rates:
            program = bench.baseline if key == "baseline" else None
            options = [] if key == "baseline" else workers_options(key)
            measured = relay_streams(bench, 1, options, program=program)
            if measured is not None:
                rates[key].append(measured[0])
    medians = {key: statistics.median(values) for key, values in rates.items()}
    base = medians.get("baseline", medians.get(1))
    print("  one pair, median of %d alternating rounds:" % ONE_PAIR_ROUNDS)
    for count in bench.worker_counts:
        if count in medians and (count is not None or "baseline" in medians):
            print("    %s %.1f Gbit/s / single-threaded relay %.1f = %s   (goal >= 0.95)" %
                  (workers_label(count), medians[count] / 1000, base / 1000, ratio(medians[count], base)))


# The flood of attacks.sh: 2,525 addresses x 8 partial hellos, reopened as soon as the relay
# closes them, from two processes (one holds at most 20,000 descriptors); the relay has 20,000.
FLOOD_SHARES = ((0, 1263), (1263, 1262))
PAIRING_LOOPS = 16


def pairing_rate(bench, options, flood):
    relay, port = bench.start_relay("relay-pairing", *(options + MANY_FROM_ONE_ADDRESS),
                                    nofile=20000 if flood else None)
    attackers = []
    if flood:
        for first, addresses in FLOOD_SHARES:
            environment = dict(os.environ, FLOOD_FIRST_SOURCE=str(first))
            attackers.append(bench.start([bench.load, "flood", str(port), str(addresses), "8", "0",
                                          str(bench.seconds + 6)], env=environment, stdout=subprocess.PIPE,
                                         text=True))
        time.sleep(4)  # the flood is in place
    before, began = cpu_seconds(relay.pid), time.monotonic()
    out = bench.try_load_run("pairing-rate", port, PAIRING_LOOPS, bench.seconds, "127.4")
    cores = (cpu_seconds(relay.pid) - before) / (time.monotonic() - began) if relay.poll() is None else 0
    reopens = 0
    for attacker in attackers:
        reopens += field(attacker.communicate()[0], "reopens_per_second")
    bench.stop(relay)
    return out, cores, reopens


def pairing(bench):
    print("== pairing rate: %d closed loops of fresh pairs for %gs, quiet and under the reconnecting "
          "slow-hello flood (2,525 addresses x 8) ==" % (PAIRING_LOOPS, bench.seconds))
    for count in bench.worker_counts:
        relay, port = bench.start_relay("relay-latency", *(workers_options(count) + MANY_FROM_ONE_ADDRESS))
        latency = bench.try_load_run("latency", port, 1000, bench.seconds, "127.0.0.9")
        bench.stop(relay)
        print("  %-26s 1000/s pairing latency: %s" % (workers_label(count), latency or "failed"))
        for flood in (False, True):
            out, cores, reopens = pairing_rate(bench, workers_options(count), flood)
            if out is None:
                print("  %-26s %-6s failed (no pairing completed)" % (workers_label(count), "flood" if flood else "quiet"))
                continue
            print("  %-26s %-6s %6.0f pairs/s  p50 %6.0f us  p99 %7.0f us (n=%d, failed %d)  relay %.2f cores%s" %
                  (workers_label(count), "flood" if flood else "quiet", field(out, "pairs_per_second"),
                   field(out, "p50_us"), field(out, "p99_us"), field(out, "pairings"), field(out, "failed"), cores,
                   "  attacker %.0f reopens/s" % reopens if flood else ""))


def idle_pairs_per_worker_count(bench):
    print("== resident memory of %d idle pairs at each worker count (goal <= 1 KB a pair) ==" % IDLE_PAIRS)
    for count in bench.worker_counts:
        print(" " + workers_label(count))
        idle_pairs(bench, workers_options(count), heading=False)


def main(argv):
    args = parse_arguments(argv)
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    try:  # root may raise the hard limit: 10,000 idle pairs need 20,000 descriptors and a few
        hard = max(hard, 65536)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    except (ValueError, OSError):
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # children inherit it
    work = tempfile.mkdtemp()
    bench = Bench(args, work)
    parts = {"stream": one_stream, "streams": eight_streams, "latency": pairing_latency, "idle": idle_pairs,
             "stalled": stalled_pairs, "capped": capped_ends, "scaling": concurrent_pairs, "pairing": pairing,
             "workers-idle": idle_pairs_per_worker_count}
    chosen = args.only.split(",") if args.only else list(parts)
    unknown = [name for name in chosen if name not in parts]
    if unknown:
        raise SystemExit("run.py: no part named %s" % ", ".join(unknown))
    try:
        for name in chosen:
            parts[name](bench)
    finally:
        bench.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
