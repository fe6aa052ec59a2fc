"""The pieces of a relay cluster on loopback for the cluster benchmarks: relays on free
ports (each with its metrics listener, which HAProxy's health check asks), HAProxy
running deploy/haproxy/lumavane.cfg in front of three of them, its admin socket, and
the CPU time and memory of a process. Every process started goes in Cluster.children
and stop() ends them."""

import os
import re
import socket
import subprocess
import time
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HAPROXY_CONFIG = os.path.join(ROOT, "deploy", "haproxy", "lumavane.cfg")


@dataclass
class Relay:
    process: subprocess.Popen
    port: int
    metrics_port: int
    log_path: str


@dataclass
class Cluster:
    work: str
    children: list = field(default_factory=list)
    relays: list = field(default_factory=list)
    haproxy: subprocess.Popen = None
    port: int = 0
    admin_path: str = ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find_haproxy():
    for path in ("/usr/sbin/haproxy", "/usr/local/sbin/haproxy", "/usr/bin/haproxy"):
        if os.access(path, os.X_OK):
            return path
    return None


def accepts(port, address="127.0.0.1"):
    try:
        socket.create_connection((address, port), timeout=1).close()
        return True
    except OSError:
        return False


def start_relay(cluster, binary, name, args, listen="127.0.0.1:0", metrics="127.0.0.1:0"):
    """Starts a relay and reads its ports from its start line."""
    log_path = os.path.join(cluster.work, name + ".log")
    with open(log_path, "wb") as log:
        process = subprocess.Popen([binary, "--listen", listen, "--metrics", metrics, "--log-level", "warn"] + args,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    cluster.children.append(process)
    for _ in range(500):
        with open(log_path, errors="replace") as log:
            first = log.readline()
        ports = re.search(r"listen=127\.0\.0\.1:(\d+) metrics=127\.0\.0\.1:(\d+)", first)
        if ports:
            relay = Relay(process, int(ports.group(1)), int(ports.group(2)), log_path)
            cluster.relays.append(relay)
            return relay
        time.sleep(0.01)
    raise SystemExit("the relay did not start: " + open(log_path, errors="replace").read())


def start_haproxy(cluster, haproxy, relays):
    """HAProxy with the shipped configuration in front of the three relays given."""
    cluster.port = free_port()
    cluster.admin_path = os.path.join(cluster.work, "haproxy.sock")
    environment = dict(os.environ, LUMAVANE_LISTEN="127.0.0.1:%d" % cluster.port,
                       LUMAVANE_STATS=cluster.admin_path, LUMAVANE_SOURCE="127.0.0.1")
    if os.geteuid() != 0:
        environment["LUMAVANE_UNPRIVILEGED"] = "1"
    for number, relay in enumerate(relays, 1):
        environment["LUMAVANE_RELAY%d" % number] = "127.0.0.1:%d" % relay.port
        environment["LUMAVANE_RELAY%d_HEALTH" % number] = str(relay.metrics_port)
    with open(os.path.join(cluster.work, "haproxy.log"), "wb") as log:
        cluster.haproxy = subprocess.Popen([haproxy, "-db", "-f", HAPROXY_CONFIG], env=environment,
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    cluster.children.append(cluster.haproxy)
    for _ in range(500):
        if os.path.exists(cluster.admin_path) and accepts(cluster.port):
            return
        if cluster.haproxy.poll() is not None:
            break
        time.sleep(0.02)
    raise SystemExit("haproxy did not start: " + open(os.path.join(cluster.work, "haproxy.log")).read())


def admin(cluster, command):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(cluster.admin_path)
        s.sendall(command.encode() + b"\n")
        answer = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                return answer.decode()
            answer += piece


def relay_status(cluster, number):
    """The status column of "show stat" for relayN: "UP", "DOWN", "MAINT", "UP 1/2", ..."""
    for line in admin(cluster, "show stat").splitlines():
        fields = line.split(",")
        if len(fields) > 17 and fields[0] == "lumavane_relays" and fields[1] == "relay%d" % number:
            return fields[17]
    return ""


def await_status(cluster, number, status, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if relay_status(cluster, number).startswith(status):
            return True
        time.sleep(0.02)
    return False


def cpu_seconds(pid):
    """User plus system time of a process so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def stop(cluster):
    for child in cluster.children:
        if child.poll() is None:
            child.kill()
    for child in cluster.children:
        child.wait()
