#!/usr/bin/env python3
"""One cell of the link bench: a sharing session over a shaped link.

Runs inside the private network namespace cell.sh set up. The relay listens on
127.0.0.1:21127; the host's connection goes through the fault proxy (one-way
delay on every chunk, both directions) and a tbf qdisc on loopback shapes the
host's uplink only (packets towards the proxy's port): rate RATE Mbit/s, a
burst of 16 kB and a queue of 100 ms, which overflows and drops packets when
TCP sends faster than the rate. The viewer reaches the relay directly.

The host shows the content before the viewer joins, so the first key frame is
of it; the viewer moves the host's mouse from band to band and times each move
until its colour is on the viewer's frame buffer. After SECONDS of viewing
(or an earlier end) both ends are read out and the cell's figures written as
JSON to OUT.

  cell.py RATE DELAY CONTENT SECONDS OUT   (CONTENT: photo, text, window, video, keys,
                                            videostill or videocalm;
                                            RATE "10>0.5>10": the changing link)

"keys": the still photograph while the viewer sends a key that changes nothing
every 33 ms instead of moving the mouse, for the host's captures per second.
"videostill": the full-screen change until the changing link's rate comes
back, then the still photograph. "videocalm": the full-screen change until
CALM_AFTER_DROP seconds into the slow spell, then the still photograph: the
rate's return is seen only through the host's probes.
The viewer's "picture WxH" lines time the first full-size picture and, on the
changing link, the first one after the rate came back.
"""
import json
import os
import queue
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROBE = os.environ.get("LINKS_PROBE", os.path.join(ROOT, "build/windows/tests/screen/sharing_probe.exe"))
RELAY = os.path.join(ROOT, "build/native/relay/lumavane-relay")
PROXY = os.path.join(ROOT, "build/native/tests/support/fault_proxy")
RELAY_PORT = 21127
# The host's TCP congestion control. Windows hosts and Debian's kernel use
# CUBIC; some kernels default to BBR, whose pacing keeps a link that came back
# at the slow rate it measured for seconds. LINKS_CONGESTION picks another.
CONGESTION = os.environ.get("LINKS_CONGESTION", "cubic")
CONTENT_COMMANDS = {"photo": "photo", "text": "text", "window": "window 100000000", "video": "video 100000000",
                    "keys": "photo", "videostill": "video 100000000", "videocalm": "video 100000000"}
# A changing link: the cell's rate until this many seconds into viewing, then
# DROPPED_RATE, then the cell's rate again.
DROP_AT, BACK_AT, DROPPED_RATE = 20, 40, 0.5
CALM_AFTER_DROP = 8


class Child:
    """A child process whose output lines are read, time-stamped, on a thread."""

    def __init__(self, command, env=None):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=sys.stderr if os.environ.get("LINKS_DEBUG") else subprocess.DEVNULL,
                                        env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))
        self.lines.put((time.monotonic(), None))

    def send(self, line):
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, OSError):
            pass

    def wait_for(self, prefix, seconds):
        """(time, line) of the next line starting with prefix, or (None, None)."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None, None
            try:
                at, line = self.lines.get(timeout=left)
            except queue.Empty:
                return None, None
            if line is None:
                self.lines.put((at, None))
                return None, None
            self.seen.append((at, line))
            if line.startswith(prefix):
                return at, line

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def figures(line):
    result = {}
    for field in (line or "").split()[1:]:
        if "=" in field:
            key, value = field.split("=", 1)
            result[key] = value
    return result


def probe(role, prefix, display, port):
    env = dict(os.environ, WINEPREFIX=prefix, DISPLAY=display)
    return Child(["wine", PROBE, role + "-loop", str(port)], env)


def start_probe(role, prefix, display, port):
    """A probe that printed "ready"; its window fails now and then while the
    prefix's desktop is still starting, and is then started again."""
    for attempt in range(5):
        child = probe(role, prefix, display, port)
        at, line = child.wait_for("ready", 90)
        if line is not None:
            child.lines.put((at, line))
            return child
        child.stop()
        time.sleep(2)
    return child


def use_congestion_control(name):
    """Sets the namespace's congestion control and returns the one in use: a
    namespace may pick only what the machine allows (run.py allows the
    bench's), so elsewhere the machine's default stays and is named."""
    subprocess.run(["sysctl", "-qw", f"net.ipv4.tcp_congestion_control={name}"], stderr=subprocess.DEVNULL)
    with open("/proc/sys/net/ipv4/tcp_congestion_control") as f:
        return f.read().strip()


def tbf(rate):
    return f"tbf rate {int(rate * 1000)}kbit burst 16kb latency 100ms"


def change_rate(rate):
    subprocess.run(f"tc qdisc change dev lo parent 1:10 handle 10: {tbf(rate)}".split(), check=True,
                   stderr=subprocess.DEVNULL)


def shape_uplink(rate, port):
    commands = [
        "tc qdisc add dev lo root handle 1: htb default 20",
        "tc class add dev lo parent 1: classid 1:10 htb rate 10gbit",
        "tc class add dev lo parent 1: classid 1:20 htb rate 10gbit",
        f"tc qdisc add dev lo parent 1:10 handle 10: {tbf(rate)}",
        f"tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip dport {port} 0xffff flowid 1:10",
    ]
    for command in commands:
        subprocess.run(command.split(), check=True, stderr=subprocess.DEVNULL)


def drops():
    out = subprocess.run("tc -s qdisc show dev lo".split(), capture_output=True, text=True).stdout
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("qdisc tbf") and i + 1 < len(lines):
            words = lines[i + 1].replace(",", " ").replace("(", " ").split()
            if "dropped" in words:
                return int(words[words.index("dropped") + 1])
    return -1


def tcp_state(port):
    """The host's connection towards the proxy as ss shows it: the retransmission
    time-out, its back-off, the congestion window and the bytes not yet
    acknowledged; None when there is no such connection."""
    out = subprocess.run(["ss", "-tinH", "dst", f"127.0.0.1:{port}"], capture_output=True, text=True).stdout
    words = out.replace("\n", " ").split()
    picked = [w for w in words if w.split(":")[0] in ("rto", "backoff", "cwnd", "unacked", "retrans", "lost")]
    return " ".join(picked) if picked else None


def queues():
    """Every established connection's bytes waiting, as "local>peer r/s": r
    received and not yet read by the program, s sent and not yet acknowledged
    (or not yet sent); only the ones with bytes waiting."""
    out = subprocess.run(["ss", "-tnH", "state", "established"], capture_output=True, text=True).stdout
    waiting = []
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 4 and (words[0] != "0" or words[1] != "0"):
            waiting.append("%s>%s %s/%s" % (words[2].rsplit(":", 1)[1], words[3].rsplit(":", 1)[1], words[0],
                                            words[1]))
    return " ".join(waiting)


def watch_tcp(port, start, samples, until):
    """Samples tcp_state and the queues every half second until `until`
    (seconds into viewing)."""
    while time.monotonic() - start < until:
        samples.append((round(time.monotonic() - start, 2), tcp_state(port), queues()))
        time.sleep(0.5)


def frames_sent(seen, start, since, until):
    """(seconds into viewing, bytes, width, captures so far) of each frame the
    host's trace saw leave between `since` and `until`, and of each capture
    that sent nothing (bytes 0)."""
    sent = []
    last_bytes = None
    for at, line in seen:
        if not line.startswith("sent "):
            continue
        words = figures(line)
        total = int(words.get("bytes", 0))
        if since <= at - start <= until and last_bytes is not None:
            sent.append((round(at - start, 2), total - last_bytes, int(words.get("width", 0)),
                         int(words.get("captures", 0))))
        last_bytes = total
    return sent


def end_sentence(line):
    return line.split(" ", 2)[2] if line else None


def picture_times(seen, start, full_width):
    """(seconds into viewing, width) of each change of the viewer's picture size."""
    times = []
    for at, line in seen:
        if line.startswith("picture "):
            width = int(line.split()[1].split("x")[0])
            times.append((at - start, width))
    return times


def first_full(times, after, full_width):
    for at, width in times:
        if at >= after and width == full_width:
            return at
    # Already full size at `after` counts as reached then.
    last = None
    for at, width in times:
        if at <= after:
            last = width
    return after if last == full_width and after > 0 else None


def run_cell(rate, delay, content, seconds):
    changing = isinstance(rate, str)
    first_rate = float(rate.split(">")[0]) if changing else rate
    cell = {"rate": rate, "delay": delay, "content": content, "seconds": seconds, "congestion": CONGESTION}
    children = []
    try:
        cell["congestion"] = use_congestion_control(CONGESTION)
        relay = Child([RELAY, "--listen", f"127.0.0.1:{RELAY_PORT}", "--log-level", "warn"])
        children.append(relay)
        proxy = Child([PROXY, "--target", str(RELAY_PORT), "--delay", str(delay)])
        children.append(proxy)
        _, listen = proxy.wait_for("listen=", 10)
        if listen is None:
            cell["error"] = "fault proxy did not start"
            return cell
        proxy_port = int(listen.rsplit(":", 1)[1])
        shape_uplink(first_rate, proxy_port)
        host = start_probe("host", os.environ["HOST_PREFIX"], os.environ["HOST_DISPLAY"], proxy_port)
        viewer = start_probe("viewer", os.environ["VIEWER_PREFIX"], os.environ["VIEWER_DISPLAY"], RELAY_PORT)
        children += [host, viewer]
        if host.wait_for("ready", 1)[0] is None or viewer.wait_for("ready", 1)[0] is None:
            cell["error"] = "probes did not start: host %s %s, viewer %s %s" % (
                host.process.poll(), host.seen[-3:], viewer.process.poll(), viewer.seen[-3:])
            return cell
        host.send(CONTENT_COMMANDS[content])
        time.sleep(2)  # the content is painted (the photograph is made once) before sharing starts
        host.send("begin")
        _, invitation = host.wait_for("invitation ", 60)
        if invitation is None or host.wait_for("session 2 ", 60)[0] is None:
            cell["error"] = "no invitation"
            return cell
        viewer.send("join " + invitation.split()[1])
        if host.wait_for("session 4 ", 60)[0] is None:
            cell["error"] = "no consent prompt"
            return cell
        host.send("decide 2")
        viewing_at, viewing = viewer.wait_for("session ", 60)
        while viewing is not None and viewing.startswith("session 3 "):
            viewing_at, viewing = viewer.wait_for("session ", 60)
        if viewing is None or not viewing.startswith("session 6 "):
            cell["error"] = "not viewing: " + str(viewing)
            return cell
        viewer.send("keys %d" % (seconds * 1000) if content == "keys" else "latency")
        if changing:
            host.send("trace %d" % (seconds * 1000))
        start = viewing_at
        rate_steps = [(DROP_AT, DROPPED_RATE), (BACK_AT, first_rate)] if changing else []
        # Until the time is up or either end ends on its own.
        first_picture = None
        ends = {}
        deadline = start + seconds
        watched = {"host": host, "viewer": viewer}
        # The host's TCP around the rate's return: how long its own recovery takes.
        tcp_samples = []
        if changing:
            watcher = threading.Timer(max(BACK_AT - 2, 0), watch_tcp, (proxy_port, start, tcp_samples, BACK_AT + 10))
            watcher.daemon = True
            watcher.start()
        calm_at = DROP_AT + CALM_AFTER_DROP if changing and content == "videocalm" else None
        while time.monotonic() < deadline and not ends:
            if calm_at is not None and time.monotonic() - start >= calm_at:
                host.send("photo")
                calm_at = None
            if rate_steps and time.monotonic() - start >= rate_steps[0][0]:
                change_rate(rate_steps.pop(0)[1])
                if not rate_steps and content == "videostill":
                    host.send("photo")
            for name, child in watched.items():
                try:
                    at, line = child.lines.get(timeout=0.05)
                except queue.Empty:
                    continue
                if line is None:
                    ends[name] = (at, "exited")
                    continue
                child.seen.append((at, line))
                if name == "viewer" and line == "frame 1":
                    first_picture = at - start
                if line.startswith("session 7 "):
                    ends[name] = (at, end_sentence(line))
        ended_early = bool(ends)
        stopped_at = time.monotonic()
        if not ended_early:
            viewer.send("stop")
        for name, child in watched.items():
            if name not in ends:
                at, line = child.wait_for("session 7 ", 60)
                ends[name] = (at, end_sentence(line))
        if first_picture is None:
            for at, line in viewer.seen:
                if line == "frame 1":
                    first_picture = at - start
        host_figures = figures(host.wait_for("host ", 30)[1])
        host_final = host.wait_for("final ", 60)[1]
        viewer_figures = figures(viewer.wait_for("viewer ", 30)[1])
        viewer_final = viewer.wait_for("final ", 60)[1]
        host_ready = host.wait_for("ready", 30)[0] is not None
        viewer_ready = viewer.wait_for("ready", 30)[0] is not None
        end_at = min(at for at, _ in ends.values() if at is not None) if ended_early else stopped_at
        elapsed = max(end_at - start, 0.001)
        frames = int(viewer_figures.get("frames", 0))
        full_width = 1600
        times = picture_times(viewer.seen, start, full_width)
        cell.update({
            "first_picture": first_picture,
            "stayed_up": not ended_early,
            "elapsed": elapsed,
            "pictures_per_second": frames / elapsed,
            "viewer_frames": frames,
            "host_frames": int(host_figures.get("frames", 0)),
            "host_captures": int(host_figures.get("captures", 0)),
            "captures_per_second": int(host_figures.get("captures", 0)) / elapsed,
            "hold_min": int(host_figures.get("hold_min", -1)),
            "link_rate": int(host_figures.get("link_rate", 0)),
            "link_rtt": int(host_figures.get("link_rtt", 0)),
            "probes": int(host_figures.get("probes", 0)),
            "picture_sizes": times,
            "full_at": first_full(times, 0, full_width),
            "full_after_back": (first_full(times, BACK_AT, full_width) - BACK_AT
                                if changing and first_full(times, BACK_AT, full_width) is not None else None),
            "tcp_around_back": tcp_samples,
            "sent_around_back": frames_sent(host.seen, start, BACK_AT - 3, BACK_AT + 10) if changing else [],
            "key_frames": int(host_figures.get("keyframes", 0)),
            "half_frames": int(host_figures.get("half", 0)),
            "refused_frames": int(host_figures.get("refused", 0)),
            "window_of_one": int(host_figures.get("window1", 0)),
            "frame_bytes": int(host_figures.get("bytes", 0)),
            "bytes_per_second": int(host_figures.get("bytes", 0)) / elapsed,
            "latency_n": int(viewer_figures.get("latency_n", 0)),
            "latency_p50": float(viewer_figures.get("latency_p50", 0)),
            "latency_p99": float(viewer_figures.get("latency_p99", 0)),
            "latency_max": float(viewer_figures.get("latency_max", 0)),
            "host_end": ends["host"][1],
            "viewer_end": ends["viewer"][1],
            "host_end_after": (ends["host"][0] - start) if ends["host"][0] else None,
            "viewer_end_after": (ends["viewer"][0] - start) if ends["viewer"][0] else None,
            "host_final": host_final,
            "viewer_final": viewer_final,
            "back_home": host_ready and viewer_ready,
            "drops": drops(),
        })
        host.send("quit")
        viewer.send("quit")
        if os.environ.get("LINKS_DEBUG"):
            cell["host_lines"] = [line for _, line in host.seen][-40:]
        return cell
    finally:
        for child in reversed(children):
            child.stop()


def main():
    rate = sys.argv[1] if ">" in sys.argv[1] else float(sys.argv[1])
    delay, content, seconds, out = int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
    cell = run_cell(rate, delay, content, seconds)
    with open(out, "w") as f:
        json.dump(cell, f)
    return 0 if "error" not in cell else 1


if __name__ == "__main__":
    sys.exit(main())
