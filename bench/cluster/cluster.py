"""The pieces of a relay cluster for the cluster benchmarks and tests: relays on free
ports (each with its metrics listener, which HAProxy's health check asks), HAProxy
running deploy/haproxy/lumavane.cfg (or another file, to compare) in front of three of
them, its admin socket, and the CPU time and memory of a process. On loopback by
default; a command prefix (nsenter) and addresses put a piece in another network
namespace. Every process started goes in Cluster.children and stop() ends them."""

import os
import re
import socket
import subprocess
import sys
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
    address: str = "127.0.0.1"
    workers: int = 0


@dataclass
class Balancer:
    process: subprocess.Popen
    port: int
    admin_path: str
    log_path: str
    state_path: str
    environment: dict


@dataclass
class Cluster:
    work: str
    children: list = field(default_factory=list)
    relays: list = field(default_factory=list)


class NamespaceRefused(Exception):
    pass


def enter_network_namespace(script, argv):
    """Runs script again with argv in a network namespace of its own with its loopback up,
    unless already in one: as root, LUMAVANE_IN_NAMESPACE=1 then; otherwise in a user
    namespace, LUMAVANE_IN_NAMESPACE=user."""
    if os.environ.get("LUMAVANE_IN_NAMESPACE"):
        return
    as_root = [] if os.geteuid() == 0 else ["--map-root-user"]
    if subprocess.run(["unshare", "--net"] + as_root + ["true"], stderr=subprocess.DEVNULL).returncode != 0:
        raise NamespaceRefused("no network namespace can be made here")
    os.environ["LUMAVANE_IN_NAMESPACE"] = "1" if os.geteuid() == 0 else "user"
    os.execvp("unshare", ["unshare", "--net"] + as_root + [
        "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable, os.path.abspath(script)] + argv)


def run_unit_tests(script):
    """unittest's main in a network namespace of its own; exit status 77 (ctest's skip)
    when every test skipped."""
    try:
        enter_network_namespace(script, sys.argv[1:])
    except NamespaceRefused as refused:
        print("%s: test not run" % refused)
        sys.exit(77)
    import unittest
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    if result.wasSuccessful() and result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find_haproxy():
    for path in ("/usr/sbin/haproxy", "/usr/local/sbin/haproxy", "/usr/bin/haproxy"):
        if os.access(path, os.X_OK):
            return path
    return None


def start_relay(cluster, binary, name, args, address="127.0.0.1"):
    """Starts a relay on address (free ports) and reads its ports and workers from its start line."""
    log_path = os.path.join(cluster.work, name + ".log")
    listen = ["--listen", address + ":0", "--metrics", address + ":0", "--log-level", "warn"]
    with open(log_path, "wb") as log:
        process = subprocess.Popen([binary] + listen + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=log)
    cluster.children.append(process)
    pattern = r"listen=%s:(\d+) metrics=%s:(\d+) .* workers=(\d+)" % (re.escape(address), re.escape(address))
    for _ in range(500):
        with open(log_path, errors="replace") as log:
            first = log.readline()
        found = re.search(pattern, first)
        if found:
            relay = Relay(process, int(found.group(1)), int(found.group(2)), log_path, address, int(found.group(3)))
            cluster.relays.append(relay)
            return relay
        time.sleep(0.01)
    raise SystemExit("the relay did not start: " + open(log_path, errors="replace").read())


def start_haproxy(cluster, haproxy, relays, name="haproxy", config=HAPROXY_CONFIG, listen=None, source="127.0.0.1",
                  prefix=(), options=("-db",), before_start=None):
    """HAProxy with a configuration (the shipped one by default) in front of the three
    relays given, listening on listen ("127.0.0.1:free port" by default), run through
    prefix (e.g. nsenter into a namespace); before_start(environment) runs first. Its
    server state file starts empty unless it is there already. Returns its Balancer
    once its admin socket answers."""
    if listen is None:
        listen = "127.0.0.1:%d" % free_port()
    admin_path = os.path.join(cluster.work, name + ".sock")
    log_path = os.path.join(cluster.work, name + ".log")
    state_path = os.path.join(cluster.work, name + ".state")
    if not os.path.exists(state_path):
        with open(state_path, "w") as state:
            state.write("1\n")
    environment = dict(os.environ, LUMAVANE_LISTEN=listen, LUMAVANE_STATS=admin_path, LUMAVANE_SOURCE=source,
                       LUMAVANE_SERVER_STATE=state_path)
    if os.geteuid() != 0 or os.environ.get("LUMAVANE_IN_NAMESPACE") == "user":
        environment["LUMAVANE_UNPRIVILEGED"] = "1"
    for number, relay in enumerate(relays, 1):
        environment["LUMAVANE_RELAY%d" % number] = "%s:%d" % (relay.address, relay.port)
        environment["LUMAVANE_RELAY%d_HEALTH" % number] = str(relay.metrics_port)
    if before_start:
        before_start(environment)
    with open(log_path, "wb") as log:
        process = subprocess.Popen(list(prefix) + [haproxy] + list(options) + ["-f", config], env=environment,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    cluster.children.append(process)
    balancer = Balancer(process, int(listen.rsplit(":", 1)[1]), admin_path, log_path, state_path, environment)
    for _ in range(500):
        if os.path.exists(admin_path) and admin(balancer, "show info"):
            return balancer
        if process.poll() is not None:
            break
        time.sleep(0.02)
    raise SystemExit("haproxy did not start: " + open(log_path).read())


def admin(balancer, command):
    """One command on the balancer's admin socket; its whole answer ("" when it cannot connect)."""
    with socket.socket(socket.AF_UNIX) as s:
        try:
            s.connect(balancer.admin_path)
        except OSError:
            return ""
        s.sendall(command.encode() + b"\n")
        answer = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                return answer.decode()
            answer += piece


def relay_status(balancer, number):
    """The status column of "show stat" for relayN: "UP", "DOWN", "MAINT", "UP 1/2", ..."""
    for line in admin(balancer, "show stat").splitlines():
        fields = line.split(",")
        if len(fields) > 17 and fields[0] == "lumavane_relays" and fields[1] == "relay%d" % number:
            return fields[17]
    return ""


def await_status(balancer, number, status, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if relay_status(balancer, number).startswith(status):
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
