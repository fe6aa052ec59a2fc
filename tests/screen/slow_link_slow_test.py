#!/usr/bin/env python3
"""Sharing over a 0.5 Mbit/s host uplink with 150 ms of one-way delay: one
short cell of the link bench (bench/links/cell.sh) per content, the three at
once, each in a private network namespace. Every content must show a first
picture, stay up for the whole cell and end cleanly on both sides (each end
back at Home with no socket, key or buffer left). Needs root (namespaces and
tc); exits with 77 (skipped) without it.

  slow_link_slow_test.py WORK [LINKS_PROBE]
"""
import concurrent.futures
import json
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RATE, DELAY, SECONDS = 0.5, 150, 30
CLEAN = "final socket=-1 keys=zero buffers=null counters=zero invitationKey=zero key_copies=0"


def run_cell(work, slot, content):
    out = os.path.join(work, "%s.json" % content)
    if os.path.exists(out):
        os.remove(out)
    # The prefixes are the link bench's own (slots above the bench's), copied once.
    subprocess.run(["unshare", "--net", os.path.join(ROOT, "bench/links/cell.sh"), os.path.join(ROOT, "build/links"),
                    str(90 + slot), str(RATE),
                    str(DELAY), content, str(SECONDS), out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=SECONDS + 300)
    try:
        with open(out) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"content": content, "error": "no result"}


def faults(cell):
    found = []
    if "error" in cell:
        return [cell["error"]]
    if cell.get("first_picture") is None:
        found.append("no picture arrived")
    if not cell.get("stayed_up"):
        found.append("ended: host \"%s\", viewer \"%s\"" % (cell.get("host_end"), cell.get("viewer_end")))
    for end in ("host", "viewer"):
        if not (cell.get(end + "_final") or "").startswith(CLEAN):
            found.append("%s left %s" % (end, cell.get(end + "_final")))
    if not cell.get("back_home"):
        found.append("an end did not come back for a next session")
    return found


def main():
    if os.geteuid() != 0 or subprocess.run(["unshare", "--net", "true"]).returncode != 0:
        print("skipped: needs root for network namespaces and tc")
        return 77
    work = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 2:
        os.environ["LINKS_PROBE"] = sys.argv[2]
    os.makedirs(work, exist_ok=True)
    contents = ["photo", "window", "video"]
    with concurrent.futures.ThreadPoolExecutor(len(contents)) as pool:
        cells = list(pool.map(lambda pair: run_cell(work, *pair), enumerate(contents)))
    failed = 0
    for cell in cells:
        found = faults(cell)
        print("[ measured ] %s at %g Mbit/s, %d ms: first picture %s s, %.2f pictures/s, %s frames, %s at half "
              "size, %s refused at full size%s" % (
                  cell["content"], RATE, DELAY, "%.1f" % cell["first_picture"] if cell.get("first_picture") else "-",
                  cell.get("pictures_per_second", 0), cell.get("viewer_frames", "-"), cell.get("half_frames", "-"),
                  cell.get("refused_frames", "-"), "" if not found else ": FAILED: " + "; ".join(found)))
        failed += bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
