#!/usr/bin/python3
"""Cluster benchmark, side by side in one run on loopback: one relay reached directly,
then HAProxy (deploy/haproxy/lumavane.cfg) in front of 1, 2 and 3 relays (the others
put in maintenance through the admin socket). For each: the aggregate forwarding
throughput of --pairs pairs streaming at once, the pairing rate of --workers closed
loops, and the CPU seconds per gigabyte forwarded of HAProxy and of each relay (from
/proc/PID/stat over the streaming phase). The four set-ups take turns for --rounds
rounds and each figure is the median of its rounds, so that other load on the machine
moves all of them alike. Last, --hold idle pairs through HAProxy and the three relays:
how many each relay holds, and its resident memory. Prints the figures; no pass or fail.

  run.py [--build NATIVE_BUILD_DIR] [--seconds S] [--pairs N] [--workers N] [--rounds N] [--hold N]"""

import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import cluster as c

SETUPS = ["direct, 1 relay", "haproxy, 1 relay(s)", "haproxy, 2 relay(s)", "haproxy, 3 relay(s)"]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(c.ROOT, "build", "native"))
    parser.add_argument("--seconds", type=float, default=4)
    parser.add_argument("--pairs", type=int, default=24)
    parser.add_argument("--workers", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--hold", type=int, default=3000)
    return parser.parse_args(argv)


def field(output, name):
    found = re.search(r"\b%s=([0-9.]+)" % name, output)
    if not found:
        raise SystemExit("run.py: no %s in the load generator's output: %s" % (name, output))
    return float(found.group(1))


def generate(bench, *args):
    return subprocess.run([bench] + [str(a) for a in args], check=True, capture_output=True, text=True).stdout


def measure(args, bench, port, processes):
    """Both loads against port: (Gbit/s, pairings/s, {name: CPU s per GB}) for the processes."""
    before = {name: c.cpu_seconds(p.pid) for name, p in processes}
    out = generate(bench, "stream", port, args.pairs, args.seconds)
    cpu = {name: c.cpu_seconds(p.pid) - before[name] for name, p in processes}
    gigabytes = field(out, "bytes") / 1e9
    rate = field(generate(bench, "pairing", port, args.workers, args.seconds), "pairings_per_second")
    return field(out, "gbit_per_second"), rate, {name: seconds / gigabytes for name, seconds in cpu.items()}


def show(label, figures):
    gbit, rate, cpu = figures
    print("    %-20s %6.2f Gbit/s %7.0f pairings/s  CPU s/GB: %s" % (
        label, gbit, rate, "  ".join("%s %.3f" % item for item in cpu.items())), flush=True)


def run_rounds(args, bench, cluster, direct, relays):
    results = {label: [] for label in SETUPS}
    for round_number in range(1, args.rounds + 1):
        print("  round %d" % round_number)
        figures = measure(args, bench, direct.port, [("relay1", direct.process)])
        results[SETUPS[0]].append(figures)
        show(SETUPS[0], figures)
        for n in (1, 2, 3):
            for i in (1, 2, 3):
                c.admin(cluster, "set server lumavane_relays/relay%d state %s" % (i, "ready" if i <= n else "maint"))
            time.sleep(0.3)
            processes = [("haproxy", cluster.haproxy)] + [("relay%d" % (i + 1), relays[i].process) for i in range(n)]
            figures = measure(args, bench, cluster.port, processes)
            results[SETUPS[n]].append(figures)
            show(SETUPS[n], figures)
    return results


def print_medians(results, rounds):
    print("== medians of %d rounds ==" % rounds)
    direct = statistics.median(r[0] for r in results[SETUPS[0]])
    for label, rows in results.items():
        gbit = statistics.median(r[0] for r in rows)
        rate = statistics.median(r[1] for r in rows)
        cpu = "  ".join("%s %.2f" % (name, statistics.median(r[2][name] for r in rows)) for name in rows[0][2])
        print("  %-20s %6.2f Gbit/s (%.2f x direct)  %5.0f pairings/s  CPU s/GB: %s" % (
            label, gbit, gbit / direct, rate, cpu))


def hold_idle_pairs(args, bench, cluster, relays):
    print("== %d idle pairs held through haproxy and 3 relays ==" % args.hold)
    for i in (1, 2, 3):
        c.admin(cluster, "set server lumavane_relays/relay%d state ready" % i)
    time.sleep(0.3)
    base_fds = [c.open_descriptors(r.process.pid) for r in relays]
    base_rss = [c.resident_kib(r.process.pid) for r in relays]
    haproxy_rss = c.resident_kib(cluster.haproxy.pid)
    holder = subprocess.Popen([bench, "hold", str(cluster.port), str(args.hold)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    cluster.children.append(holder)
    if "ready" not in holder.stdout.readline():
        raise SystemExit("run.py: the idle pairs did not open")
    time.sleep(0.5)
    for i, relay in enumerate(relays):
        held = (c.open_descriptors(relay.process.pid) - base_fds[i]) // 2
        rss = c.resident_kib(relay.process.pid)
        print("  relay%d: %d pairs (%.0f %%), resident %.1f MB (+%.0f bytes per pair)" % (
            i + 1, held, held * 100 / args.hold, rss / 1024, (rss - base_rss[i]) * 1024 / max(held, 1)))
    rss = c.resident_kib(cluster.haproxy.pid)
    print("  haproxy: resident %.1f MB (+%.0f bytes per pair)" % (rss / 1024, (rss - haproxy_rss) * 1024 / args.hold))
    holder.stdin.close()
    holder.wait()


def main(argv):
    args = parse_arguments(argv)
    relay = os.path.join(args.build, "relay", "lumavane-relay")
    bench = os.path.join(args.build, "bench", "cluster", "cluster_bench")
    haproxy = c.find_haproxy()
    for tool in (relay, bench, haproxy):
        if not tool or not os.access(tool, os.X_OK):
            raise SystemExit("run.py: %s not found (build the native preset; install haproxy)" % tool)
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    cluster = c.Cluster(work=tempfile.mkdtemp())
    try:
        print("== %d pairs streaming for %gs; pairing with %d workers for %gs; %d rounds ==" % (
            args.pairs, args.seconds, args.workers, args.seconds, args.rounds))
        direct = c.start_relay(cluster, relay, "direct", ["--max-per-ip", "100000"])
        relays = [c.start_relay(cluster, relay, "r%d" % i, ["--max-per-ip", "100000", "--proxy-protocol", "127.0.0.1"])
                  for i in (1, 2, 3)]
        c.start_haproxy(cluster, haproxy, relays)
        for i in (1, 2, 3):
            if not c.await_status(cluster, i, "UP", 15):
                raise SystemExit("run.py: relay%d did not come up in haproxy" % i)
        print("  (haproxy threads: %d; relays are single-threaded)" % len(os.listdir("/proc/%d/task" % cluster.haproxy.pid)))
        print_medians(run_rounds(args, bench, cluster, direct, relays), args.rounds)
        hold_idle_pairs(args, bench, cluster, relays)
    finally:
        c.stop(cluster)
        shutil.rmtree(cluster.work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
