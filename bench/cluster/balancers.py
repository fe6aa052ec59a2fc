"""Two HAProxy machines sharing one address, built from network namespaces for the
failover test and benchmark: a bridge (lvbr0, 10.77.0.1/24 and the users' addresses
10.77.0.10 to .59) in the caller's own namespace, where the three relays and the users
are; two namespaces of their own, each joined to the bridge by a veth pair (lb1 at
10.77.0.2, lb2 at 10.77.0.3), each running HAProxy (deploy/haproxy/lumavane.cfg on its
port 21127) and keepalived (deploy/haproxy/keepalived.conf, its definitions set for this
network), which hold 10.77.0.100 by VRRP on the bridge. Nothing leaves the caller's
namespace: run it in one of its own (cluster.enter_network_namespace), as root."""

import os
import re
import socket
import subprocess
import threading
import time
from dataclasses import dataclass, field

import cluster as c

KEEPALIVED_CONFIG = os.path.join(c.ROOT, "deploy", "haproxy", "keepalived.conf")
HUB = "10.77.0.1"
SHARED_ADDRESS = "10.77.0.100"
USERS_PORT = 21127
USER_ADDRESSES = ["10.77.0.%d" % n for n in range(10, 60)]


@dataclass
class Machine:
    name: str
    address: str
    holder: subprocess.Popen  # keeps the namespace, until it is killed
    link: str  # the veth end on the bridge
    haproxy: c.Balancer = None
    keepalived: subprocess.Popen = None


@dataclass
class Pair:
    machines: list = field(default_factory=list)


def find_keepalived():
    for path in ("/usr/sbin/keepalived", "/sbin/keepalived"):
        if os.access(path, os.X_OK):
            return path
    return None


def ip(*args, machine=None):
    subprocess.run(inside(machine) + ["ip"] + list(args), check=True)


def inside(machine):
    """The command prefix that runs a program in the machine's namespace."""
    return [] if machine is None else ["nsenter", "--net=/proc/%d/ns/net" % machine.holder.pid]


def make_bridge():
    ip("link", "add", "lvbr0", "type", "bridge")
    ip("link", "set", "lvbr0", "up")
    for address in [HUB] + USER_ADDRESSES:
        ip("addr", "add", address + "/24", "dev", "lvbr0")


def remove_network():
    """The bridge and the machines' links (a namespace's end of a veth pair goes some
    time after its last process: the bridge's end is deleted with both at once)."""
    for link in ("lb1-link", "lb2-link", "lvbr0"):
        subprocess.run(["ip", "link", "del", link], stderr=subprocess.DEVNULL)


def make_machine(cluster, name, address):
    holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
    cluster.children.append(holder)
    machine = Machine(name, address, holder, name + "-link")
    for _ in range(200):
        if os.readlink("/proc/%d/ns/net" % holder.pid) != os.readlink("/proc/self/ns/net"):
            break
        time.sleep(0.01)
    ip("link", "add", machine.link, "type", "veth", "peer", "name", "eth0", "netns", str(holder.pid))
    ip("link", "set", machine.link, "master", "lvbr0", "up")
    ip("link", "set", "lo", "up", machine=machine)
    ip("addr", "add", address + "/24", "dev", "eth0", machine=machine)
    ip("link", "set", "eth0", "up", machine=machine)
    return machine


def keepalived_config(work, machine):
    """The shipped file with its definitions set for this network."""
    with open(KEEPALIVED_CONFIG) as shipped:
        text = shipped.read()
    settings = {"INTERFACE": "eth0", "ADDRESS": SHARED_ADDRESS + "/24", "ROUTER_ID": "51",
                "USERS_PORT": str(USERS_PORT)}
    for name, value in settings.items():
        text, count = re.subn(r"^\$%s=.*$" % name, "$%s=%s" % (name, value), text, flags=re.M)
        if count != 1:
            raise SystemExit("balancers.py: no $%s= line in %s" % (name, KEEPALIVED_CONFIG))
    path = os.path.join(work, machine.name + "-keepalived.conf")
    with open(path, "w") as out:
        out.write(text)
    return path


def start_keepalived(cluster, keepalived, machine):
    work = cluster.work
    log = open(os.path.join(work, machine.name + "-keepalived.log"), "wb")
    machine.keepalived = subprocess.Popen(
        inside(machine) + [keepalived, "--dont-fork", "--log-console", "--log-detail", "--vrrp", "--no-syslog",
                           "-i", machine.name, "-f", keepalived_config(work, machine),
                           "-p", os.path.join(work, machine.name + "-keepalived.pid"),
                           "-r", os.path.join(work, machine.name + "-vrrp.pid")],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    log.close()
    cluster.children.append(machine.keepalived)


def stop_pair(cluster, pair):
    """Kills keepalived and then its VRRP process, which would otherwise outlive it and
    keep the machine's namespace (SIGTERM takes seconds: it gives the address up first)."""
    for machine in pair.machines:
        if machine.keepalived is None:
            continue
        machine.keepalived.kill()
        machine.keepalived.wait()
        try:
            with open(os.path.join(cluster.work, machine.name + "-vrrp.pid")) as pid_file:
                os.kill(int(pid_file.read()), 9)
        except (OSError, ValueError):
            pass


def holds_shared_address(machine):
    out = subprocess.run(inside(machine) + ["ip", "-o", "addr", "show", "dev", "eth0"], capture_output=True,
                         text=True).stdout
    return (" %s/" % SHARED_ADDRESS) in out


def holder(pair):
    """The machine that holds the shared address, or None."""
    for machine in pair.machines:
        if holds_shared_address(machine):
            return machine
    return None


def start_pair(cluster, haproxy, keepalived, relays, pair):
    """Both machines in pair, their HAProxy and keepalived; returns once one holds the
    address. stop_pair(cluster, pair) before cluster.stop."""
    for name, address in (("lb1", "10.77.0.2"), ("lb2", "10.77.0.3")):
        machine = make_machine(cluster, name, address)
        machine.haproxy = c.start_haproxy(cluster, haproxy, relays, name=name + "-haproxy",
                                          listen=":%d" % USERS_PORT, source=address, prefix=inside(machine))
        machine.haproxy.port = USERS_PORT
        pair.machines.append(machine)
    for machine in pair.machines:
        for number in (1, 2, 3):
            if not c.await_status(machine.haproxy, number, "UP", 15):
                raise SystemExit("balancers.py: relay%d is not up in %s's HAProxy" % (number, machine.name))
        start_keepalived(cluster, keepalived, machine)
    deadline = time.monotonic() + 20
    while holder(pair) is None:
        if time.monotonic() > deadline:
            raise SystemExit("balancers.py: neither machine took %s" % SHARED_ADDRESS)
        time.sleep(0.05)


def start_relays(cluster, relay_binary):
    """The bridge, and the three relays on it."""
    make_bridge()
    return [c.start_relay(cluster, relay_binary, "relay%d" % i,
                          ["--max-per-ip", "100000", "--proxy-protocol", "10.77.0.2,10.77.0.3"], address=HUB)
            for i in (1, 2, 3)]


def cut_link(machine):
    ip("link", "set", machine.link, "down")


def connect(address, user, timeout=5):
    s = socket.socket()
    try:
        s.settimeout(timeout)
        s.bind((USER_ADDRESSES[user % len(USER_ADDRESSES)], 0))
        s.connect((address, USERS_PORT))
        return s
    except OSError:
        s.close()
        raise


def hello(role, room):
    return b"LVS1" + bytes([role]) + room


def open_pair(address, user, timeout=5):
    """A host and a viewer of a fresh room through address, both told 'P'; raises OSError."""
    room = os.urandom(16)
    host = connect(address, user, timeout)
    try:
        host.sendall(hello(0, room))
        if host.recv(1) != b"W":
            raise OSError("no W")
        viewer = connect(address, user + 1, timeout)
        viewer.sendall(hello(1, room))
        if viewer.recv(1) != b"P" or host.recv(1) != b"P":
            viewer.close()
            raise OSError("no P")
        return host, viewer
    except OSError:
        host.close()
        raise


def open_pairs(address, count, first_user=0):
    return [open_pair(address, first_user + 2 * n) for n in range(count)]


def close_pairs(pairs):
    for ends in pairs:
        for s in ends:
            s.close()


def carries_bytes(pair_of_ends, seconds=3):
    """1 when a few bytes pass each way within seconds."""
    host, viewer = pair_of_ends
    try:
        for sender, receiver in ((host, viewer), (viewer, host)):
            sender.settimeout(seconds)
            receiver.settimeout(seconds)
            sender.sendall(b"0123456789")
            got = b""
            while len(got) < 10:
                piece = receiver.recv(10 - len(got))
                if not piece:
                    return 0
                got += piece
        return 1
    except OSError:
        return 0


def live_ends_closed(pairs, start, seconds, interval=0.2):
    """Keeps the pairs' ends sending a byte every interval, as a live session does, until
    seconds after start: the time (since start) each end heard its connection end
    (end of file, reset or a failed send), None where it did not."""
    ends = [s for p in pairs for s in p]
    closed = {}
    next_send = time.monotonic()
    for s in ends:
        s.setblocking(False)
    while len(closed) < len(ends) and time.monotonic() - start < seconds:
        now = time.monotonic()
        for s in ends:
            if s in closed:
                continue
            try:
                if now >= next_send:
                    s.send(b".")
                if not s.recv(4096):
                    closed[s] = time.monotonic() - start
            except BlockingIOError:
                pass
            except OSError:
                closed[s] = time.monotonic() - start
        if now >= next_send:
            next_send = now + interval
        time.sleep(0.005)
    return [closed.get(s) for s in ends]


def probe_new_room(start, user, timeout, probes):
    sent = time.monotonic()
    try:
        host, viewer = open_pair(SHARED_ADDRESS, user, timeout)
        probes.append((sent - start, time.monotonic() - start))
        close_pairs([(host, viewer)])
    except OSError:
        probes.append((sent - start, None))


def new_rooms_after(start, seconds, settle, interval=0.1, timeout=6):
    """From start, a fresh pair through the shared address every interval (each in a
    thread of its own, given timeout for each step, as the program waits 6 s to connect), until seconds or until every new room
    has paired for settle seconds: [(sent, paired or None)] in seconds since start,
    in the order they were sent, each pair closed at once."""
    probes, threads = [], []
    user = 0
    while time.monotonic() - start < seconds:
        again = pairing_again(sorted(probes))
        if again is not None and time.monotonic() - start - again > settle:
            break
        thread = threading.Thread(target=probe_new_room, args=(start, user, timeout, probes))
        thread.start()
        threads.append(thread)
        user += 2
        time.sleep(interval)
    for thread in threads:
        thread.join()
    return sorted(probes)


def pairing_again(probes):
    """When the first new room after which every later one paired was sent, or None."""
    again = None
    for sent, paired in probes:
        if paired is None:
            again = None
        elif again is None:
            again = sent
    return again


def address_moved(pair, lost, start, seconds):
    """When (since start) the shared address was on another machine than lost, or None."""
    while time.monotonic() - start < seconds:
        now = holder(pair)
        if now is not None and now is not lost:
            return time.monotonic() - start
        time.sleep(0.05)
    return None


def watch_failover(pair, lost, lost_pairs, start, seconds, settle=1.0):
    """From start (when lost lost its HAProxy or its link), for up to seconds: new rooms
    through the shared address (new_rooms_after), while the lost machine's pairs go on
    sending (live_ends_closed). Figures, in seconds since start:
      moved           the address is on the other machine
      first pairing   the first new room paired
      pairing again   every new room sent from then on paired
      slowest         the longest a new room that paired waited for its 'P'
      failed          how many new rooms failed (refused, or nothing within 6 s)
      sessions ended  the last end of the lost machine's pairs heard its end"""
    probes, moved = [], []
    threads = [threading.Thread(target=lambda: probes.extend(new_rooms_after(start, seconds, settle))),
               threading.Thread(target=lambda: moved.append(address_moved(pair, lost, start, seconds)))]
    for thread in threads:
        thread.start()
    ended = live_ends_closed(lost_pairs, start, seconds)
    for thread in threads:
        thread.join()
    paired = [p for p in probes if p[1] is not None]
    return {"moved": moved[0],
            "first pairing": min((p[1] for p in paired), default=None),
            "pairing again": pairing_again(probes),
            "slowest": max((p[1] - p[0] for p in paired), default=None),
            "failed": len(probes) - len(paired),
            "sessions ended": None if None in ended else max(ended, default=0.0)}


def show_figures(figures):
    return "; ".join("%s %s" % (name, "-" if value is None else value if isinstance(value, int) else "%.2f s" % value)
                     for name, value in figures.items())


def machine_logs(cluster):
    """Both machines' keepalived and HAProxy logs, for a failure message."""
    text = ""
    for name in sorted(os.listdir(cluster.work)):
        if name.startswith("lb") and name.endswith(".log"):
            with open(os.path.join(cluster.work, name), errors="replace") as log:
                text += "\n== %s ==\n%s" % (name, log.read()[-3000:])
    return text
