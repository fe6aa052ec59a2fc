#!/usr/bin/python3
"""Failover figures of the shipped HAProxy configuration: three relays behind HAProxy on
loopback, 30 pairs and 15 waiting hosts through it, then relay1 is stopped (SIGSTOP),
killed (SIGKILL) or cut off the network (its two ports dropped both ways by nftables).
From that moment a new host for a fresh room is opened every 50 ms. Measured, per trial:

  down           until HAProxy shows the relay DOWN
  last new room  until the last new host sent to the silent relay (no 'W' ever came:
                 it heard the end when HAProxy closed it); after it, every new room
                 met a relay that answered
  new room wait  longest such host's wait from its hello until it heard the end
  slowest 'W'    longest wait of a new host that did get its 'W' (HAProxy retried its
                 connection on the next relay of the ring after a refusal or time-out)
  sessions       until the last end of the relay's pairs heard its session end
  waiting hosts  until the last host waiting there heard it

A fresh cluster for each trial; the relay goes silent 4 to 6 s after the cluster is up
(at a random point between two health checks, as in service).

Then the balancers (as root; bench/cluster/balancers.py): two HAProxy machines with
keepalived holding one address in network namespaces, the three relays behind them, 30
pairs through the address and 30 through the other machine's own address. The machine
holding the address loses its HAProxy (SIGKILL) or its link (cut), 0 to 1 s after the
pairs are up; a new room through the address every 100 ms, each waiting up to 6 s at
each step as the program waits to connect, while the lost machine's pairs send a byte
every 200 ms as live sessions do (balancers.watch_failover says what each figure is).

Runs in a network namespace of its own (as root, or in a user namespace otherwise), so
the firewall rules and links touch nothing else. Prints the figures; no pass or fail.

  failover.py [--build NATIVE_BUILD_DIR] [--trials N] [--balancer-trials N]"""

import argparse
import os
import random
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import balancers as b
import cluster as c

KINDS = ["stopped", "killed", "black-holed"]
WATCH_SECONDS = 12


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(c.ROOT, "build", "native"))
    parser.add_argument("--trials", type=int, default=5)
    parser.add_argument("--balancer-trials", type=int, default=5)
    return parser.parse_args(argv)


def connect(port, user):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (2 + user % 200), 0))
    s.connect(("127.0.0.1", port))
    return s


def expect(s, byte):
    s.settimeout(10)
    if s.recv(1) != byte:
        raise SystemExit("failover.py: expected %r through haproxy" % byte)


def open_host(port, user, room):
    s = connect(port, user)
    s.sendall(b"LVS1\x00" + room)
    return s


def open_pairs(port, count):
    ends = []
    for n in range(count):
        room = os.urandom(16)
        host = open_host(port, n, room)
        expect(host, b"W")
        viewer = connect(port, n + 100)
        viewer.sendall(b"LVS1\x01" + room)
        expect(viewer, b"P")
        expect(host, b"P")
        ends += [host, viewer]
    return ends


def black_hole(relay):
    ports = "{ %d, %d }" % (relay.port, relay.metrics_port)
    rules = ("table inet lumavane_failover {\n  chain out { type filter hook output priority 0; "
             "tcp dport %s drop; tcp sport %s drop; }\n}\n" % (ports, ports))
    subprocess.run(["nft", "-f", "-"], input=rules, text=True, check=True)


def silence(kind, relay):
    if kind == "stopped":
        relay.process.send_signal(signal.SIGSTOP)
    elif kind == "killed":
        relay.process.kill()
    else:
        black_hole(relay)


def restore(kind, relay):
    if kind == "stopped":
        relay.process.send_signal(signal.SIGCONT)
    elif kind == "black-holed":
        subprocess.run(["nft", "delete", "table", "inet", "lumavane_failover"], check=True)


def watch(balancer, start, ends, waiting):
    """Until WATCH_SECONDS: the time each watched socket closed, the DOWN time, and the new hosts."""
    selector = selectors.DefaultSelector()
    closed = {}
    for s in ends + waiting:
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ, ("old", None))
    probes = []  # [sent, outcome, at]: outcome "W" or "end"
    down = None
    next_probe = start
    next_status = start
    user = 0
    while time.monotonic() - start < WATCH_SECONDS:
        now = time.monotonic()
        if now >= next_probe:
            probe = open_host(balancer.port, 150 + user % 40, os.urandom(16))
            user += 1
            probe.setblocking(False)
            record = [now - start, None, None]
            probes.append(record)
            selector.register(probe, selectors.EVENT_READ, ("new", record))
            next_probe += 0.05
        if down is None and now >= next_status:
            if c.relay_status(balancer, 1).startswith("DOWN"):
                down = now - start
            next_status = now + 0.02
        for key, _ in selector.select(timeout=0.005):
            kind, record = key.data
            try:
                data = key.fileobj.recv(64)
            except OSError:
                data = b""
            at = time.monotonic() - start
            if kind == "old" and not data:
                closed[key.fileobj] = at
                selector.unregister(key.fileobj)
            elif kind == "new":
                if data.startswith(b"W"):
                    record[1], record[2] = "W", at
                elif not data:
                    record[1], record[2] = "end", at
                selector.unregister(key.fileobj)
                key.fileobj.close()
    selector.close()
    return closed, down, probes


def trial(args, kind, relay_binary, haproxy):
    cluster = c.Cluster(work=tempfile.mkdtemp())
    try:
        relays = [c.start_relay(cluster, relay_binary, "relay%d" % i,
                                ["--max-per-ip", "100000", "--proxy-protocol", "127.0.0.1"]) for i in (1, 2, 3)]
        balancer = c.start_haproxy(cluster, haproxy, relays)
        for i in (1, 2, 3):
            if not c.await_status(balancer, i, "UP", 15):
                raise SystemExit("failover.py: relay%d did not come up in haproxy" % i)
        ends = open_pairs(balancer.port, 30)
        waiting = [open_host(balancer.port, 140 + n, os.urandom(16)) for n in range(15)]
        for host in waiting:
            expect(host, b"W")
        time.sleep(4 + random.uniform(0, 2))
        start = time.monotonic()
        silence(kind, relays[0])
        closed, down, probes = watch(balancer, start, ends, waiting)
        restore(kind, relays[0])
        lost = [p for p in probes if p[1] != "W"]
        figures = {
            "down": down,
            "last new room": max((p[0] for p in lost), default=0.0),
            "new room wait": max((p[2] - p[0] for p in lost if p[2] is not None), default=0.0),
            "slowest 'W'": max((p[2] - p[0] for p in probes if p[1] == "W"), default=0.0),
            "sessions": max((closed[s] for s in ends if s in closed), default=None),
            "waiting hosts": max((closed[s] for s in waiting if s in closed), default=None),
        }
        unheard = sum(1 for p in lost if p[1] is None)
        print("  %-11s trial: %s; %d of %d new hosts went to it%s, %d session ends and %d waiting hosts closed" % (
            kind, "  ".join("%s %s" % (k, "-" if v is None else "%.2f s" % v) for k, v in figures.items()),
            len(lost), len(probes), " (%d never heard)" % unheard if unheard else "",
            sum(1 for s in ends if s in closed), sum(1 for s in waiting if s in closed)), flush=True)
        for s in ends + waiting:
            s.close()
        return figures
    finally:
        c.stop(cluster)
        shutil.rmtree(cluster.work, ignore_errors=True)


BALANCER_LOSSES = {"haproxy killed": lambda machine: machine.haproxy.process.kill(), "link cut": b.cut_link}


def balancer_trial(kind, relay_binary, haproxy, keepalived):
    cluster = c.Cluster(work=tempfile.mkdtemp())
    pair = b.Pair()
    ends = []
    try:
        relays = b.start_relays(cluster, relay_binary)
        b.start_pair(cluster, haproxy, keepalived, relays, pair)
        lost = b.holder(pair)
        other = next(m for m in pair.machines if m is not lost)
        through_lost = b.open_pairs(b.SHARED_ADDRESS, 30)
        through_other = b.open_pairs(other.address, 30, first_user=1)
        ends = through_lost + through_other
        time.sleep(random.uniform(0, 1))
        start = time.monotonic()
        BALANCER_LOSSES[kind](lost)
        figures = b.watch_failover(pair, lost, through_lost, start, 20, settle=2)
        figures["other's pairs going on"] = sum(b.carries_bytes(p) for p in through_other)
        print("  %-14s trial: %s" % (kind, b.show_figures(figures)), flush=True)
        return figures
    finally:
        b.close_pairs(ends)
        b.stop_pair(cluster, pair)
        c.stop(cluster)
        b.remove_network()
        shutil.rmtree(cluster.work, ignore_errors=True)


def print_medians(results):
    print("== median (min to max) ==")
    for kind, rows in results.items():
        cells = []
        for name in rows[0]:
            values = [r[name] for r in rows if r[name] is not None]
            cells.append("%s %s" % (name, "%.2f (%.2f to %.2f)" % (statistics.median(values), min(values), max(values))
                                    if values else "-"))
        print("  %-14s %s" % (kind, "; ".join(cells)))


def main(argv):
    args = parse_arguments(argv)
    try:
        c.enter_network_namespace(__file__, argv)
    except c.NamespaceRefused as refused:
        raise SystemExit("failover.py: %s" % refused)
    relay_binary = os.path.join(args.build, "relay", "lumavane-relay")
    haproxy = c.find_haproxy()
    for tool in (relay_binary, haproxy, shutil.which("nft")):
        if not tool or not os.access(tool, os.X_OK):
            raise SystemExit("failover.py: %s not found (build the native preset; install haproxy, nftables)" % tool)
    if args.trials:
        print("== relay1 of 3 silenced, %d trials each; seconds from the moment it went silent ==" % args.trials)
        print_medians({kind: [trial(args, kind, relay_binary, haproxy) for _ in range(args.trials)] for kind in KINDS})
    keepalived = b.find_keepalived()
    if args.balancer_trials and (os.environ.get("LUMAVANE_IN_NAMESPACE") != "1" or not keepalived):
        print("== balancers not run: they need root and keepalived (scripts/install-deps.sh installs it) ==")
    elif args.balancer_trials:
        print("== the balancer holding the address lost, %d trials each; seconds from the loss ==" % args.balancer_trials)
        print_medians({kind: [balancer_trial(kind, relay_binary, haproxy, keepalived)
                              for _ in range(args.balancer_trials)] for kind in BALANCER_LOSSES})


if __name__ == "__main__":
    main(sys.argv[1:])
