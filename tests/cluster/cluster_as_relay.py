#!/usr/bin/python3
"""Stands in for lumavane-relay in the end-to-end runs, so that the real programs meet
through a cluster: serves the relay's --listen ADDR:PORT with HAProxy running
deploy/haproxy/lumavane.cfg in front of three real relays on free loopback ports
(each with --proxy-protocol 127.0.0.1 and the other options given). Stops them all
on SIGTERM or SIGINT. Everything they log goes to this program's standard error.
Usage: cluster_as_relay.py RELAY HAPROXY_CONFIG --listen ADDR:PORT [RELAY OPTION...]"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_relay(binary, options, log_path):
    """The relay and its port, and its metrics port for HAProxy's health check."""
    port, health = free_port(), free_port()
    with open(log_path, "wb") as log:
        child = subprocess.Popen([binary, "--listen", "127.0.0.1:%d" % port, "--proxy-protocol", "127.0.0.1",
                                  "--metrics", "127.0.0.1:%d" % health] + options,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    return child, port, health


def accepts(address, port):
    try:
        socket.create_connection((address, port), timeout=1).close()
        return True
    except OSError:
        return False


def main(argv):
    relay, config = argv[1], argv[2]
    rest = argv[3:]
    if "--listen" not in rest or rest.index("--listen") + 1 >= len(rest):
        sys.exit("cluster_as_relay.py: --listen ADDR:PORT is required")
    at = rest.index("--listen")
    listen = rest[at + 1]
    options = rest[:at] + rest[at + 2:]
    haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
    if not os.access(haproxy, os.X_OK):
        sys.exit("cluster_as_relay.py: haproxy is not installed (scripts/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix="lumavane-cluster-")
    children = []
    logs = []

    def stop(_signum=None, _frame=None):
        for child in children:
            if child.poll() is None:
                child.terminate()
        for child in children:
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
        # The relays' own logs follow the cluster's, each after a line naming it.
        for number, log_path in enumerate(logs, 1):
            print("cluster: log of relay %d" % number, file=sys.stderr, flush=True)
            with open(log_path, "rb") as log:
                sys.stderr.buffer.write(log.read())
            sys.stderr.flush()
        shutil.rmtree(work, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    ports, health_ports = [], []
    for number in range(1, 4):
        logs.append(os.path.join(work, "relay%d.log" % number))
        child, port, health = start_relay(relay, options, logs[-1])
        children.append(child)
        ports.append(port)
        health_ports.append(health)
    for port in ports:
        deadline = time.monotonic() + 15
        while not accepts("127.0.0.1", port) and time.monotonic() < deadline:
            time.sleep(0.02)
    environment = dict(os.environ, LUMAVANE_LISTEN=listen, LUMAVANE_STATS=os.path.join(work, "admin.sock"),
                       LUMAVANE_SOURCE="127.0.0.1")
    if os.geteuid() != 0:
        environment["LUMAVANE_UNPRIVILEGED"] = "1"
    for number, (port, health) in enumerate(zip(ports, health_ports), 1):
        environment["LUMAVANE_RELAY%d" % number] = "127.0.0.1:%d" % port
        environment["LUMAVANE_RELAY%d_HEALTH" % number] = str(health)
    children.append(subprocess.Popen([haproxy, "-db", "-f", config], env=environment, stdin=subprocess.DEVNULL,
                                     stdout=sys.stderr, stderr=sys.stderr))
    host, _, listen_port = listen.rpartition(":")
    deadline = time.monotonic() + 15
    while not accepts(host, int(listen_port)) and time.monotonic() < deadline:
        time.sleep(0.02)
    # The one start line of this stand-in names HAProxy's port, as a relay's names its own
    # (the relays' logs are kept apart until the end, so theirs cannot be taken for it).
    print("ts=- level=info event=start listen=%s cluster=haproxy relays=%s" % (listen, ",".join(map(str, ports))),
          file=sys.stderr, flush=True)
    while all(child.poll() is None for child in children):
        time.sleep(0.2)
    print("cluster: a process of the cluster exited", file=sys.stderr, flush=True)
    stop()


if __name__ == "__main__":
    main(sys.argv)
