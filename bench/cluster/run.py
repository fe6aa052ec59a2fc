#!/usr/bin/python3
"""Cluster benchmark, side by side in one run on loopback: one relay and then three
relays reached directly, and HAProxy (deploy/haproxy/lumavane.cfg) in front of 1, 2 and
3 relays (the others put in maintenance through the admin socket); with --compare, other
HAProxy files in front of the same three relays as well. For each: the aggregate
forwarding throughput of --pairs pairs streaming at once, the pairing rate of --workers
closed loops, and the CPU seconds per gigabyte forwarded of HAProxy and of each relay
(from /proc/PID/stat over the streaming phase). The set-ups take turns for --rounds
rounds and each figure is the median of its rounds, so that other load on the machine
moves all of them alike. Last, --hold idle pairs through HAProxy and the three relays:
how many each relay holds, and the resident memory of each. --cpus pins everything
(relays, HAProxy, load generator) to the same cores; a relay runs one worker and HAProxy
one thread per core it may use; --haproxy-cpus gives HAProxy cores of its own, as a
balancer machine has. Prints the figures; no pass or fail.

  run.py [--build NATIVE_BUILD_DIR] [--cpus LIST] [--haproxy-cpus LIST] [--seconds S] [--pairs N] [--workers N]
         [--rounds N] [--hold N] [--compare NAME=HAPROXY_FILE ...]"""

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


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(c.ROOT, "build", "native"))
    parser.add_argument("--cpus", type=parse_cpus, help="cores to pin to, e.g. 0-3")
    parser.add_argument("--haproxy-cpus", help="cores of their own for HAProxy (a balancer machine's), e.g. 4-5")
    parser.add_argument("--seconds", type=float, default=4)
    parser.add_argument("--pairs", type=int, default=24)
    parser.add_argument("--workers", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--hold", type=int, default=3000)
    parser.add_argument("--compare", action="append", default=[], metavar="NAME=HAPROXY_FILE")
    return parser.parse_args(argv)


def field(output, name):
    found = re.search(r"\b%s=([0-9.]+)" % name, output)
    if not found:
        raise SystemExit("run.py: no %s in the load generator's output: %s" % (name, output))
    return float(found.group(1))


def generate(bench, *args):
    return subprocess.run([bench] + [str(a) for a in args], check=True, capture_output=True, text=True).stdout


def measure(args, bench, ports, processes):
    """Both loads spread over ports: (Gbit/s, pairings/s, {name: CPU s per GB}) for the processes."""
    ports = ",".join(str(p) for p in ports)
    before = {name: c.cpu_seconds(p.pid) for name, p in processes}
    out = generate(bench, "stream", ports, args.pairs, args.seconds)
    cpu = {name: c.cpu_seconds(p.pid) - before[name] for name, p in processes}
    gigabytes = field(out, "bytes") / 1e9
    rate = field(generate(bench, "pairing", ports, args.workers, args.seconds), "pairings_per_second")
    return field(out, "gbit_per_second"), rate, {name: seconds / gigabytes for name, seconds in cpu.items()}


def show(label, figures):
    gbit, rate, cpu = figures
    print("    %-24s %6.2f Gbit/s %7.0f pairings/s  CPU s/GB: %s" % (
        label, gbit, rate, "  ".join("%s %.3f" % item for item in cpu.items())), flush=True)


def setups(balancers, relays):
    """(label, balancer or None, relays in service, ports, measured processes) of each set-up."""
    named = [("relay%d" % (i + 1), r.process) for i, r in enumerate(relays)]
    rows = [("direct, 1 relay", None, 1, [relays[0].port], named[:1]),
            ("direct, 3 relays", None, 3, [r.port for r in relays], named)]
    for number, (name, balancer) in enumerate(balancers):
        for n in ((1, 2, 3) if number == 0 else (3,)):
            rows.append(("%s, %d relay(s)" % (name, n), balancer, n, [balancer.port],
                         [(name, balancer.process)] + named[:n]))
    return rows


def run_rounds(args, bench, balancers, relays):
    table = setups(balancers, relays)
    results = {row[0]: [] for row in table}
    for round_number in range(1, args.rounds + 1):
        print("  round %d" % round_number)
        for label, balancer, n, ports, processes in table:
            if balancer is not None:
                for i in (1, 2, 3):
                    c.admin(balancer, "set server lumavane_relays/relay%d state %s" % (i, "ready" if i <= n else "maint"))
                time.sleep(0.3)
            figures = measure(args, bench, ports, processes)
            results[label].append(figures)
            show(label, figures)
    return results


def print_medians(results, rounds):
    print("== medians of %d rounds (x: throughput against three relays reached directly) ==" % rounds)
    direct = statistics.median(r[0] for r in results["direct, 3 relays"])
    for label, rows in results.items():
        gbit = statistics.median(r[0] for r in rows)
        rate = statistics.median(r[1] for r in rows)
        cpu = {name: statistics.median(r[2][name] for r in rows) for name in rows[0][2]}
        relays = sum(v for k, v in cpu.items() if k.startswith("relay"))
        print("  %-24s %6.2f Gbit/s (%.2f x)  %5.0f pairings/s  CPU s/GB: %s  (relays together %.2f)" % (
            label, gbit, gbit / direct, rate, "  ".join("%s %.2f" % item for item in cpu.items()), relays))


def hold_idle_pairs(args, bench, cluster, name, balancer, relays):
    print("== %d idle pairs held through %s and 3 relays ==" % (args.hold, name))
    for i in (1, 2, 3):
        c.admin(balancer, "set server lumavane_relays/relay%d state ready" % i)
    time.sleep(0.3)
    base_fds = [c.open_descriptors(r.process.pid) for r in relays]
    base_rss = [c.resident_kib(r.process.pid) for r in relays]
    haproxy_rss = c.resident_kib(balancer.process.pid)
    haproxy_fds = c.open_descriptors(balancer.process.pid)
    holder = subprocess.Popen([bench, "hold", str(balancer.port), str(args.hold)], stdin=subprocess.PIPE,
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
    rss = c.resident_kib(balancer.process.pid)
    print("  %s: resident %.1f MB (+%.0f bytes per pair), %.1f descriptors per pair" % (
        name, rss / 1024, (rss - haproxy_rss) * 1024 / args.hold,
        (c.open_descriptors(balancer.process.pid) - haproxy_fds) / args.hold))
    holder.stdin.close()
    holder.wait()


def main(argv):
    args = parse_arguments(argv)
    if args.cpus:
        os.sched_setaffinity(0, args.cpus)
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
        print("== %d pairs streaming for %gs; pairing with %d workers for %gs; %d rounds; cores %s ==" % (
            args.pairs, args.seconds, args.workers, args.seconds, args.rounds,
            ",".join(str(n) for n in sorted(os.sched_getaffinity(0)))))
        # The load generator's ends come from 127.0.0.2 and up: served directly, as users.
        relays = [c.start_relay(cluster, relay, "r%d" % i, ["--max-per-ip", "100000", "--proxy-protocol", "127.0.0.1"])
                  for i in (1, 2, 3)]
        configs = [("haproxy", c.HAPROXY_CONFIG)] + [tuple(item.split("=", 1)) for item in args.compare]
        prefix = ["taskset", "-c", args.haproxy_cpus] if args.haproxy_cpus else []
        balancers = [(name, c.start_haproxy(cluster, haproxy, relays, name="b%d" % n, config=path, prefix=prefix))
                     for n, (name, path) in enumerate(configs)]
        for name, balancer in balancers:
            for i in (1, 2, 3):
                if not c.await_status(balancer, i, "UP", 15):
                    raise SystemExit("run.py: relay%d did not come up in %s" % (i, name))
        print("  (%s; each relay runs %d workers)" % (", ".join(
            "%s threads: %d" % (name, len(os.listdir("/proc/%d/task" % b.process.pid))) for name, b in balancers),
            relays[0].workers))
        print_medians(run_rounds(args, bench, balancers, relays), args.rounds)
        for name, balancer in balancers:
            hold_idle_pairs(args, bench, cluster, name, balancer, relays)
    finally:
        c.stop(cluster)
        shutil.rmtree(cluster.work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
