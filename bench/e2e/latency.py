#!/usr/bin/python3
"""Input-to-picture latency through the whole program: two real Lumavane
windows on two virtual displays, paired through the real relay on loopback
with control allowed; the host shows the input probe. Each click on the
viewer's picture (a button press through the X server's test extension)
makes the probe take its next colour; the time runs from the press until the
host's screen shows the colour (the input path) and until the viewer's screen
shows it (the whole way round). The viewer's screen is read for its
frameBuffer: it shows the picture one paint after the frame is decoded.

Three rounds: quick clicks with the host's screen still apart from the
colour, the same with a square moving on it (pictures stream all the time),
and clicks held about 100 ms as a person clicks, 0.5 to 0.7 s apart, so that
the host has gone over to its idle pace before each. Each build given is
measured round by round, one after the other, on the same machine. Beside
the times: the CPU of the host's and the viewer's program over a few seconds
without input on the still and on the moving screen, and during the clicks;
and, from the sharing benchmark's per-picture costs of the same build, where
the picture path's time goes. Prints the figures; no pass or fail.

  latency.py --build NAME=ROOT [--build NAME=ROOT ...] --output DIR [--clicks N]
             [--costs NAME=FILE ...] [--rounds still,moving,held]

ROOT is a source tree with both presets built; FILE the sharing benchmark's
output for that build."""

import argparse
import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))

from driver.live import measure_clicks, percentile  # noqa: E402
from driver.probe import INPUT_PROBE_COLOURS  # noqa: E402
from driver.processes import raise_on_stop_signals  # noqa: E402
from driver.checks import forwarded_move, picture_points, viewer_shows, wait_on_screens  # noqa: E402
from driver.scenarios import pair  # noqa: E402
from driver.session import Run  # noqa: E402

# name, host screen moving, seconds held, pause range between clicks (s), CPU without input measured
ROUNDS = [
    ("still screen", False, 0.0, (0.06, 0.16), True),
    ("moving screen", True, 0.0, (0.06, 0.16), True),
    ("held clicks at the idle pace", False, 0.1, (0.5, 0.7), False),
]
QUIET_SECONDS = 8.0

# The sharing benchmark's per-picture lines, by the words they start with.
COST_LINES = [("capture", ["capture"]), ("cursor", ["cursor and GdiFlush"]), ("encode", ["encode"]),
              ("seal and send", ["seal (AES-GCM", "send (seal and send"]),
              ("open, decode, acknowledge", ["open+decode+ack"]), ("paint", ["paint"])]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", required=True, help="NAME=ROOT")
    parser.add_argument("--costs", action="append", default=[], help="NAME=FILE")
    parser.add_argument("--output", required=True)
    parser.add_argument("--clicks", type=int, default=300)
    parser.add_argument("--rounds", default="still,moving,held", help="which rounds, by their first word")
    return parser.parse_args(argv)


def build_paths(tree):
    """The program of the build measured; the probe, the relay and the prefix template of this tree, so
    that only the program differs between builds."""
    windows, native = os.path.join(root, "build", "windows"), os.path.join(root, "build", "native")
    return [os.path.join(tree, "build", "windows", "bin", "Lumavane.exe"),
            os.path.join(windows, "bin", "lumavane-probe.exe"), os.path.join(native, "relay", "lumavane-relay"),
            os.path.join(windows, "wine-template")]


def read_costs(path):
    """The sharing benchmark's milliseconds per picture, by COST_LINES name."""
    costs = {}
    with open(path) as f:
        for line in f:
            text = line.strip()
            for name, starts in COST_LINES:
                if any(text.startswith(s) for s in starts) and " ms = " in text:
                    value = float(text.split(" ms = ")[0].split()[-1])
                    costs[name] = costs.get(name, 0.0) + value
    return costs


def cpu_seconds(pid):
    """User and system CPU of every process in the process group of pid (the program under wine)."""
    ticks = os.sysconf("SC_CLK_TCK")
    try:
        group = os.getpgid(pid)
    except ProcessLookupError:
        return 0.0
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group:
            total += int(fields[11]) + int(fields[12])
    return total / ticks


class CpuWatch:
    """CPU shares of one core of the host's and the viewer's program between start and stop."""

    def __init__(self, run):
        self.pids = (run.host.program.pid, run.viewer.program.pid)
        self.started = time.monotonic()
        self.used = [cpu_seconds(p) for p in self.pids]

    def shares(self):
        elapsed = time.monotonic() - self.started
        return [100.0 * (cpu_seconds(p) - u) / elapsed for p, u in zip(self.pids, self.used)]


def milliseconds(values, share):
    return 1000.0 * percentile(values, share)


def print_round(name, build, clicks, quiet, during):
    print("%s, %s build: %d clicks timed, %d missed (no colour within 3 s)" % (
        name, build, len(clicks.to_viewer), clicks.missed))
    if not clicks.to_viewer:
        return
    rows = [("press to the host's screen (input path)", clicks.to_host),
            ("host's screen to the viewer's (picture path)",
             [v - h for h, v in zip(clicks.to_host, clicks.to_viewer)]),
            ("press to the viewer's screen (input to picture)", clicks.to_viewer)]
    print("  %-50s %7s %7s %7s %7s %7s" % ("ms", "min", "p50", "p90", "p99", "max"))
    for label, values in rows:
        print("  %-50s %7.1f %7.1f %7.1f %7.1f %7.1f" % (
            label, 1000 * min(values), milliseconds(values, 0.5), milliseconds(values, 0.9),
            milliseconds(values, 0.99), 1000 * max(values)))
    p50, p99 = milliseconds(clicks.to_viewer, 0.5), milliseconds(clicks.to_viewer, 0.99)
    print("  goal p50 <= 50 ms: %s (%.1f); p99 <= 100 ms: %s (%.1f)" % (
        "met" if p50 <= 50 else "missed", p50, "met" if p99 <= 100 else "missed", p99))
    if quiet is not None:
        print("  CPU, %% of one core, %.0f s without input: host %.1f %%, viewer %.1f %%" % (
            QUIET_SECONDS, quiet[0], quiet[1]))
    print("  CPU, %% of one core, during the clicks: host %.1f %%, viewer %.1f %%" % (during[0], during[1]),
          flush=True)


def one_round(args, tree, name, moving, hold, pauses, quiet_cpu):
    """(Clicks, CPU shares without input or None, CPU shares during the clicks)."""
    with Run(os.path.join(args.output, os.path.basename(tree.rstrip("/")), name.replace(" ", "-")),
             *build_paths(tree)) as run:
        run.start()
        pair(run, control=True)
        run.host.start_input_probe(moving=moving)
        image, target, sample = picture_points(run.viewer)
        wait_on_screens(run, lambda: viewer_shows(run.viewer, sample, INPUT_PROBE_COLOURS[0]), 20,
                        "the viewer to show the probe")
        forwarded_move(run, image, target)
        quiet = None
        if quiet_cpu:
            watch = CpuWatch(run)
            time.sleep(QUIET_SECONDS)
            quiet = watch.shares()
        watch = CpuWatch(run)
        clicks, _ = measure_clicks(run, image, target, sample, args.clicks, hold=hold, pauses=pauses)
        return clicks, quiet, watch.shares()


def print_split(name, results, costs):
    """Where the p50 of the picture path goes, per build, from the sharing benchmark's costs."""
    print("== where the time goes, %s: ms at p50. Input path and picture path measured; capture (with the"
          " cursor), encode, seal+send, decode+ack and paint are the sharing benchmark's per-picture costs; the"
          " wait for the pace and the rest is what they leave of the picture path (below 0 where the host's"
          " capture saw the colour before its X screen showed it)" % name)
    header = ["input path", "pace, rest", "capture", "encode", "seal+send", "decode+ack", "paint", "picture",
              "whole p50", "whole p99"]
    print("  %-12s" % "build" + "".join("%12s" % h for h in header))
    for build, clicks in results:
        if not clicks.to_viewer:
            continue
        cost = costs.get(build, {})
        picture = milliseconds([v - h for h, v in zip(clicks.to_host, clicks.to_viewer)], 0.5)
        stages = [cost.get("capture", 0) + cost.get("cursor", 0), cost.get("encode", 0),
                  cost.get("seal and send", 0), cost.get("open, decode, acknowledge", 0), cost.get("paint", 0)]
        wait = picture - sum(stages)
        values = [milliseconds(clicks.to_host, 0.5), wait] + stages + [
            picture, milliseconds(clicks.to_viewer, 0.5), milliseconds(clicks.to_viewer, 0.99)]
        print("  %-12s" % build + "".join("%12.1f" % v for v in values))


def main(argv):
    args = parse_arguments(argv)
    raise_on_stop_signals()
    builds = [b.split("=", 1) for b in args.build]
    costs = {}
    for c in args.costs:
        build, path = c.split("=", 1)
        if os.path.isfile(path):
            costs[build] = read_costs(path)
    summary = []
    wanted = args.rounds.split(",")
    for name, moving, hold, pauses, quiet_cpu in ROUNDS:
        if name.split()[0] not in wanted:
            continue
        results = []
        for build, tree in builds:
            clicks, quiet, during = one_round(args, os.path.abspath(tree), name, moving, hold, pauses, quiet_cpu)
            print_round(name, build, clicks, quiet, during)
            results.append((build, clicks))
        summary.append((name, results))
    for name, results in summary:
        print_split(name, results, costs)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
