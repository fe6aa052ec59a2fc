#!/usr/bin/python3
"""Input-to-picture latency through the whole program: two real Lumavane
windows on two virtual displays, paired through the real relay on loopback
with control allowed; the host shows the input probe. Each click on the
viewer's picture (a button press through the X server's test extension)
makes the probe take its next colour; the time runs from the press until the
host's screen shows the colour (the input path) and until the viewer's screen
shows it (the whole way round). The viewer's screen is read for its
frameBuffer: it shows the picture one paint after the frame is decoded.

Two rounds: the host's screen still apart from the colour, and with a square
moving on it, so that pictures stream all the time. Prints the figures; no
pass or fail.

  latency.py --program EXE --probe EXE --relay BIN --output DIR [--clicks N]"""

import argparse
import os
import sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))

from driver.live import measure_clicks, percentile  # noqa: E402
from driver.probe import INPUT_PROBE_COLOURS  # noqa: E402
from driver.processes import raise_on_stop_signals  # noqa: E402
from driver.checks import forwarded_move, picture_points, viewer_shows, wait_on_screens  # noqa: E402
from driver.scenarios import pair  # noqa: E402
from driver.session import Run  # noqa: E402


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--relay", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--template", required=True)
    parser.add_argument("--clicks", type=int, default=120)
    return parser.parse_args(argv)


def milliseconds(values, share):
    return 1000.0 * percentile(values, share)


def print_round(name, clicks):
    print("%s: %d clicks timed, %d missed (no colour within 3 s)" % (name, len(clicks.to_viewer), clicks.missed))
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
        "met" if p50 <= 50 else "missed", p50, "met" if p99 <= 100 else "missed", p99), flush=True)


def one_round(args, name, moving):
    paths = [os.path.abspath(p) for p in (args.program, args.probe, args.relay, args.template)]
    with Run(os.path.join(args.output, name), *paths) as run:
        run.start()
        pair(run, control=True)
        run.host.start_input_probe(moving=moving)
        image, target, sample = picture_points(run.viewer)
        wait_on_screens(run, lambda: viewer_shows(run.viewer, sample, INPUT_PROBE_COLOURS[0]), 20,
                        "the viewer to show the probe")
        forwarded_move(run, image, target)
        clicks, _ = measure_clicks(run, image, target, sample, args.clicks)
        print_round(name, clicks)


def main(argv):
    args = parse_arguments(argv)
    raise_on_stop_signals()
    one_round(args, "still screen", moving=False)
    one_round(args, "moving screen", moving=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
