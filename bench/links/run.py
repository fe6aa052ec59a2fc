#!/usr/bin/env python3
"""The link bench: sharing sessions over a shaped host uplink.

Every cell is one session between two sharing probes (the program's own
session and sharing code under Wine) through the real relay, in a private
network namespace of its own (cell.sh, cell.py): the host's uplink limited by
a tbf qdisc to the cell's rate with a queue that overflows (real drops, TCP's
recovery), its one-way delay added by the fault proxy. The matrix is rate x
delay x content; cells run in parallel, JOBS at a time. Prints the table, the
smallest rate at which each content starts and stays up, and writes the
figures (JSON), the table (text) and a chart (PNG) into OUT.

  run.py [--seconds 60] [--jobs 6] [--rates 0.5,1,2,5,20] [--delays 10,50,150]
         [--contents photo,window,video] [--repeat 1] [--out build/links] [--label NAME]

Contents: photo, text, window, video, keys, videostill, videocalm (cell.py). A rate
written "10>0.5>10" is a link that changes during the cell; --repeat runs
every cell that many times and sums up the repeated ones (sessions up, the
full size after the rate came back). LINKS_PROBE runs another build's probe.

Needs both builds and root (for the namespaces and tc).
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FRAMES_PER_SECOND_LIMIT = 1000.0 / 33
WINDOW_OF_ONE_ABOVE = 200000
# Where the cells' Wine prefixes live, two per slot, kept for the next run
# (each is a copy of the template of about 700 MB).
PREFIXES = os.path.join(ROOT, "build/links")
CONTENT_NAMES = {"photo": "still desktop, photo wallpaper", "text": "still desktop of text",
                 "window": "window moving over the photo", "video": "full-screen change",
                 "keys": "still photo, 30 keys/s that change nothing",
                 "videostill": "full-screen change, still from the rate's return",
                 "videocalm": "full-screen change, still 8 s into the slow spell"}


def run_one(work, slot_pool, rate, delay, content, seconds, run):
    """A cell's figures; a cell whose set-up failed (a display or a probe that
    did not start) is run once more."""
    cell = run_once(work, slot_pool, rate, delay, content, seconds, run)
    if "error" in cell:
        cell = run_once(work, slot_pool, rate, delay, content, seconds, run)
    cell["run"] = run
    return cell


def run_once(work, slot_pool, rate, delay, content, seconds, run):
    slot = slot_pool.get()
    out = os.path.join(work, "cells", f"{content}-{rate}-{delay}-{run}.json")
    try:
        with open(out[:-5] + ".log", "w") as log:
            subprocess.run(["unshare", "--net", os.path.join(ROOT, "bench/links/cell.sh"), PREFIXES, str(slot),
                            str(rate), str(delay), content, str(seconds), out],
                           stdout=log, stderr=log, timeout=seconds + 400)
    except subprocess.TimeoutExpired:
        pass
    finally:
        slot_pool.put(slot)
    try:
        with open(out) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"rate": rate, "delay": delay, "content": content, "seconds": seconds, "error": "no result"}


def bound(cell):
    """Pictures per second the link allows for the frames this cell sent: two
    frames (one above 200,000 bytes) per round trip plus their time on the
    link, the link's rate over the frame size, and the 33-ms pace."""
    frames = cell.get("host_frames", 0)
    if frames == 0 or isinstance(cell["rate"], str):
        return None
    size = cell["frame_bytes"] / frames
    link = cell["rate"] * 125000.0
    window = 1 if size > WINDOW_OF_ONE_ABOVE else 2
    round_trip = 2 * cell["delay"] / 1000.0 + size / link
    return min(FRAMES_PER_SECOND_LIMIT, window / round_trip, link / size)


def fmt(value, pattern, none="-"):
    return none if value is None else pattern % value


def end_text(cell):
    if "error" in cell:
        return "ERROR " + cell["error"]
    if cell.get("stayed_up"):
        return ""
    return "ended: host \"%s\" at %s s, viewer \"%s\" at %s s" % (
        cell.get("host_end"), fmt(cell.get("host_end_after"), "%.1f"), cell.get("viewer_end"),
        fmt(cell.get("viewer_end_after"), "%.1f"))


def clean(cell):
    good = "final socket=-1 keys=zero buffers=null counters=zero invitationKey=zero key_copies=0"
    return (cell.get("back_home") and (cell.get("host_final") or "").startswith(good)
            and (cell.get("viewer_final") or "").startswith(good))


def ends_right(cell):
    """The end sentences each side must show: when the link ended the session,
    the host's "Sharing stopped" and the viewer's "Session ended"; when the
    viewer's user stopped it at the end of the cell, "Sharing stopped" on the
    host and "Session closed" on the viewer."""
    expected_viewer = "Session closed" if cell.get("stayed_up") else "Session ended"
    return cell.get("host_end") == "Sharing stopped" and cell.get("viewer_end") == expected_viewer


def table(cells):
    lines = []
    header = ("content  Mbit/s      delay  first pic  full at  up   pics/s  bound  meas/bound  "
              "latency p50/p99 ms (n)   kB/s  half refused  hold min  caps/s  estimate      home  end")
    lines.append(header)
    lines.append("(home: both ends back for a next session, nothing left behind, and the right end sentences)")
    for cell in cells:
        b = bound(cell)
        pps = cell.get("pictures_per_second")
        latency = "%7.0f/%-7s (%d)" % (cell.get("latency_p50", 0), fmt(cell.get("latency_p99"), "%.0f")
                                       if cell.get("latency_n", 0) >= 300 else "n<300",
                                       cell.get("latency_n", 0)) if cell.get("latency_n") else "       -          "
        rate = cell["rate"] if isinstance(cell["rate"], str) else "%.1f" % cell["rate"]
        full = fmt(cell.get("full_at"), "%.1f s", "never")
        if cell.get("full_after_back") is not None or isinstance(cell["rate"], str):
            full += " (+%s)" % fmt(cell.get("full_after_back"), "%.1f", "never")
        estimate = ("%.1f/%d ms" % (cell["link_rate"] * 8 / 1e6, cell.get("link_rtt", 0))
                    if cell.get("link_rate") else "-")
        lines.append("%-7s %-10s %5d ms %8s  %-8s %-4s %7s %6s %9s   %-26s %6s %5s %5s  %8s  %6s  %-12s  %-4s  %s" % (
            cell["content"], rate, cell["delay"],
            fmt(cell.get("first_picture"), "%.1f s", "none"), full,
            "yes" if cell.get("stayed_up") else "NO", fmt(pps, "%.2f"), fmt(b, "%.2f"),
            fmt(pps / b if b and pps is not None else None, "%.2f"), latency,
            fmt(cell.get("bytes_per_second", None) and cell["bytes_per_second"] / 1000, "%.0f"),
            cell.get("half_frames", "-"), cell.get("refused_frames", "-"),
            fmt(cell.get("hold_min") if cell.get("hold_min", -1) >= 0 else None, "%d ms", "-"),
            fmt(cell.get("captures_per_second"), "%.1f"), estimate,
            "yes" if clean(cell) and ends_right(cell) else "NO", end_text(cell)))
    return lines


def repeats(cells):
    """Cells run more than once: sessions up out of runs, the first full-size
    picture after the rate came back (median and largest), the shortest hold."""
    groups = {}
    for cell in cells:
        groups.setdefault((cell["content"], str(cell["rate"]), cell["delay"]), []).append(cell)
    lines = []
    for (content, rate, delay), group in sorted(groups.items()):
        if len(group) < 2:
            continue
        up = sum(1 for c in group if c.get("stayed_up"))
        back = sorted(c["full_after_back"] for c in group if c.get("full_after_back") is not None)
        holds = [c["hold_min"] for c in group if c.get("hold_min", -1) >= 0]
        pps = sorted(c.get("pictures_per_second") or 0 for c in group)
        lines.append("%s %s Mbit/s %d ms: %d of %d up; full size after the rate came back: %s; "
                     "pictures/s median %.2f; shortest hold %s" % (
                         content, rate, delay, up, len(group),
                         "%d of %d, median %.1f s, largest %.1f s" % (len(back), len(group), back[len(back) // 2],
                                                                     back[-1]) if back else "never",
                         pps[len(pps) // 2], "%d ms" % min(holds) if holds else "-"))
    return lines


def floors(cells, rates, delays, contents):
    lines = ["Smallest rate at which a session starts (a first picture) and stays up, per content and delay:"]
    for content in contents:
        parts = []
        for delay in delays:
            good = [c["rate"] for c in cells if c["content"] == content and c["delay"] == delay
                    and not isinstance(c["rate"], str)
                    and c.get("stayed_up") and c.get("first_picture") is not None]
            # The floor is the smallest rate from which every faster rate works too.
            floor = None
            for rate in sorted((r for r in rates if not isinstance(r, str)), reverse=True):
                if rate in good:
                    floor = rate
                else:
                    break
            parts.append("%d ms: %s" % (delay, "%g Mbit/s" % floor if floor is not None else "none"))
        lines.append("  %-32s %s" % (CONTENT_NAMES.get(content, content), ", ".join(parts)))
    return lines


def chart(cells, rates, delays, contents, path, label):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(1, len(contents), figsize=(5 * len(contents), 4.2), squeeze=False)
    colours = {0: "tab:green", 10: "tab:green", 50: "tab:blue", 150: "tab:red"}
    cells = [c for c in cells if not isinstance(c["rate"], str)]
    rates = [r for r in rates if not isinstance(r, str)]
    for axis, content in zip(axes[0], contents):
        for delay in delays:
            row = sorted((c for c in cells if c["content"] == content and c["delay"] == delay and "error" not in c),
                         key=lambda c: c["rate"])
            xs = [c["rate"] for c in row]
            ys = [max(c.get("pictures_per_second") or 0, 0.02) for c in row]  # none at all: at the bottom
            colour = colours.get(delay)
            axis.plot(xs, ys, "o-", color=colour, label="%d ms one way" % delay)
            bounds = [bound(c) for c in row]
            axis.plot([x for x, b in zip(xs, bounds) if b], [b for b in bounds if b], ":", color=colour)
            for c, x, y in zip(row, xs, ys):
                if not c.get("stayed_up"):
                    axis.plot([x], [y], "x", color="black", markersize=12)
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_ylim(0.02, 40)
        axis.set_xticks(rates)
        axis.set_xticklabels(["%g" % r for r in rates])
        axis.set_xlabel("host uplink, Mbit/s")
        axis.set_ylabel("pictures per second")
        axis.set_title(CONTENT_NAMES.get(content, content))
        axis.grid(True, which="both", alpha=0.3)
        axis.legend(fontsize=8)
    figure.suptitle("Sharing over a shaped uplink (%s): measured (solid), bound (dotted), x = session ended, "
                    "at the bottom: no picture" % label)
    figure.tight_layout()
    figure.savefig(path, dpi=90)


def allow_congestion_control():
    """A network namespace may pick only the congestion controls the machine
    allows; the cells' (cell.py: CUBIC unless LINKS_CONGESTION) is added."""
    wanted = os.environ.get("LINKS_CONGESTION", "cubic")
    path = "/proc/sys/net/ipv4/tcp_allowed_congestion_control"
    with open(path) as f:
        allowed = f.read().split()
    if wanted not in allowed:
        with open(path, "w") as f:
            f.write(" ".join(allowed + [wanted]))
        print(f"allowed congestion control {wanted} for the cells' namespaces")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--rates", default="0.5,1,2,5,20")
    parser.add_argument("--delays", default="10,50,150")
    parser.add_argument("--contents", default="photo,window,video")
    parser.add_argument("--out", default=os.path.join(ROOT, "build/links"))
    parser.add_argument("--label", default="this build")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each cell")
    parser.add_argument("--from-json", nargs="*", default=None,
                        help="no run: the table and chart of earlier runs' links.json (later ones replace cells)")
    args = parser.parse_args()
    rates = [r if ">" in r else float(r) for r in args.rates.split(",")]
    delays = [int(d) for d in args.delays.split(",")]
    contents = args.contents.split(",")
    args.out = os.path.abspath(args.out)
    os.makedirs(os.path.join(args.out, "cells"), exist_ok=True)
    if args.from_json is None:
        allow_congestion_control()
    import queue
    slots = queue.Queue()
    for slot in range(args.jobs):
        slots.put(slot)
    matrix = [(rate, delay, content, run) for rate in rates for delay in delays for content in contents
              for run in range(args.repeat)]
    if args.from_json is not None:
        merged = {}
        for path in args.from_json:
            with open(path) as f:
                for cell in json.load(f):
                    merged[(cell["rate"], cell["delay"], cell["content"], cell.get("run", 0))] = cell
        matrix = []
        cells = [merged[key] for key in merged if key[0] in rates and key[1] in delays and key[2] in contents]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(run_one, args.out, slots, rate, delay, content, args.seconds, run)
                   for rate, delay, content, run in matrix]
        if args.from_json is None:
            cells = []
        for future in concurrent.futures.as_completed(futures):
            cell = future.result()
            cells.append(cell)
            print("  done %-6s %-10s Mbit/s %4d ms  %s" % (cell["content"], cell["rate"], cell["delay"],
                  "up" if cell.get("stayed_up") else end_text(cell) or "down"), flush=True)
    order = {c: i for i, c in enumerate(contents)}
    cells.sort(key=lambda c: (order.get(c["content"], 9), isinstance(c["rate"], str), str(c["rate"])
                              if isinstance(c["rate"], str) else c["rate"], c["delay"], c.get("run", 0)))
    lines = ["Link bench (%s): %d s per cell, %d cells at a time" % (args.label, args.seconds, args.jobs), ""]
    lines += table(cells) + [""] + floors(cells, rates, delays, contents) + [""] + repeats(cells)
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(args.out, "links.txt"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(args.out, "links.json"), "w") as f:
        json.dump(cells, f, indent=1)
    chart(cells, rates, delays, contents, os.path.join(args.out, "links.png"), args.label)
    print("\nwritten: %s/links.txt, links.json, links.png" % args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
