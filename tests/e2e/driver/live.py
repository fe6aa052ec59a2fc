"""Figures of a live session taken from outside, on the two displays: the time
from a click on the viewer (pressed through the X server) to the host's screen
and then the viewer's screen showing the probe's next colour, and the pictures
the viewer shows while the host's screen moves. Both screens are read a few
pixels at a time (xdirect), every millisecond or two."""

import random
import time

from driver.display import SCREEN_HEIGHT, SCREEN_WIDTH
from driver.input_map import host_pixel, wire_point
from driver.probe import INPUT_PROBE_COLOURS
from driver.xdirect import DirectDisplay

# A colour read as the probe's within RGB565's rounding.
TOLERANCE = 8
# Longest wait for one click's colour on the viewer.
CLICK_TIMEOUT = 3.0


def _near(a, b):
    return all(abs(p - q) <= TOLERANCE for p, q in zip(a, b))


def _screen(side, client_point):
    origin = side.probe.window("Lumavane").client_origin
    return (origin[0] + client_point[0], origin[1] + client_point[1])


class Clicks:
    """Per click: seconds from the press to the host's screen and to the viewer's screen."""

    def __init__(self):
        self.to_host = []
        self.to_viewer = []
        self.missed = 0


def measure_clicks(run, image, target, sample, count, colour_index=0, hold=0.0, pauses=(0.06, 0.16)):
    """Clicks count times at the client point target of the viewer's picture and times the probe's next
    colour at sample on both screens. The pauses between clicks are random (seconds, from the pauses
    range), so that clicks fall at every phase of the host's capture pace. hold is how long the button
    stays down, as a person's click (0: released at once). colour_index is the probe's colour before
    the first click; returns (Clicks, the colour index after the last)."""
    host, viewer = run.host, run.viewer
    clicks = Clicks()
    host_sample = host_pixel(wire_point(sample, image), (SCREEN_WIDTH, SCREEN_HEIGHT))
    viewer_sample = _screen(viewer, sample)
    viewer_target = _screen(viewer, target)
    with DirectDisplay(viewer.display.name) as seen_by_viewer, DirectDisplay(host.display.name) as seen_by_host:
        seen_by_viewer.move(*viewer_target)
        time.sleep(0.3)
        for _ in range(count):
            colour_index = (colour_index + 1) % len(INPUT_PROBE_COLOURS)
            wanted = INPUT_PROBE_COLOURS[colour_index]
            pressed = time.perf_counter()
            seen_by_viewer.button(1, True)
            released = hold <= 0
            if released:
                seen_by_viewer.button(1, False)
            at_host = None
            while time.perf_counter() - pressed < CLICK_TIMEOUT:
                now = time.perf_counter()
                if not released and now - pressed >= hold:
                    seen_by_viewer.button(1, False)
                    released = True
                if at_host is None and _near(seen_by_host.pixel(*host_sample), wanted):
                    at_host = now
                if _near(seen_by_viewer.pixel(*viewer_sample), wanted):
                    clicks.to_host.append((at_host if at_host is not None else now) - pressed)
                    clicks.to_viewer.append(now - pressed)
                    break
                time.sleep(0.0005)
            else:
                clicks.missed += 1
            if not released:
                time.sleep(max(0.0, hold - (time.perf_counter() - pressed)))
                seen_by_viewer.button(1, False)
            time.sleep(random.uniform(*pauses))
    return clicks, colour_index


def count_pictures(run, image, row, seconds):
    """(pictures seen, seconds watched): the distinct contents of one picture row of the viewer's screen
    across the moving square's band, read every millisecond or so. Each picture of a moving screen
    changes that row, so this counts the pictures the viewer showed."""
    viewer = run.viewer
    left, _ = _screen(viewer, (image[0], row))
    _, y = _screen(viewer, (image[0], row))
    width = image[2] - image[0]
    changes, last = 0, None
    with DirectDisplay(viewer.display.name) as screen:
        started = time.perf_counter()
        while time.perf_counter() - started < seconds:
            shown = screen.raw(left, y, width, 1)
            if shown != last:
                changes += last is not None
                last = shown
            time.sleep(0.001)
    return changes, time.perf_counter() - started


def percentile(values, share):
    """The value below which share of values lie (nearest rank)."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = max(1, int(round(share * len(ordered) + 0.4999)))
    return ordered[min(rank, len(ordered)) - 1]
