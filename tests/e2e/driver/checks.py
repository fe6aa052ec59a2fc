"""Checks of a shared screen, used by the scenarios, the demo and the latency
benchmark: where the viewer's picture lies and which of its points are
watched, the viewer's picture against the host's screen, forwarded moves
against the host's pointer, the input probe's records and what the host holds."""

import os

from driver.compare import compare
from driver.display import SCREEN_HEIGHT, SCREEN_WIDTH
from driver.input_map import host_picture_size, host_pixel, viewer_image_rect, wire_point
from driver.probe import VK_LBUTTON, VK_RBUTTON
from driver.processes import TimedOut, wait_until
from driver.side import StepFailed


def require(condition, message):
    if not condition:
        raise StepFailed(message)


VK_SHIFT, VK_CONTROL, VK_MENU, VK_RETURN, VK_LEFT, VK_F4, VK_A = 0x10, 0x11, 0x12, 0x0D, 0x25, 0x73, 0x41
HELD_CHECKED = (VK_LBUTTON, VK_RBUTTON, VK_SHIFT, VK_CONTROL, VK_MENU, 0x41, 0x54, VK_LEFT, VK_RETURN)
# A host screen row inside the probe's moving square's band.
MOVING_BAND_ROW = 168
# A colour the viewer shows within RGB565's rounding of the host's.
COLOUR_TOLERANCE = 8


def near(a, b, tolerance=1):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def viewer_shows(viewer, point, colour):
    client = viewer.client_picture()
    pixel = client.pixel(*point) if client is not None else None
    return pixel is not None and near(pixel, colour, COLOUR_TOLERANCE)


def new_records(host, count, wanted, what, timeout=10.0):
    """The probe's records after the first count, once wanted(records) holds."""
    seen = [[]]

    def arrived():
        seen[0] = host.input_records()[count:]
        return wanted(seen[0])

    try:
        wait_until(arrived, timeout, what, interval=0.05)
    except TimedOut as e:
        raise StepFailed("%s; the host's probe recorded %s" % (e, [r["msg"] for r in seen[0]])) from None
    return seen[0]


def wait_on_screens(run, condition, timeout, what):
    """wait_until, failing with a screenshot of each display."""
    try:
        return wait_until(condition, timeout, what)
    except TimedOut as e:
        paths = []
        for side in (run.host, run.viewer):
            paths.append(os.path.join(side.run_dir, "failed-%s.png" % side.label))
            side.capture().save_png(paths[-1])
        raise StepFailed("%s; screenshots %s" % (e, ", ".join(paths))) from None


def picture_points(viewer):
    """(the picture's rectangle on the viewer's client area, the point the viewer clicks, the point
    where it watches the probe's colour), for the maximised viewer window."""
    window = viewer.wait_window(lambda w: w.zoomed, "a maximised window")
    image = viewer_image_rect(window.client_size, host_picture_size(SCREEN_WIDTH, SCREEN_HEIGHT))
    left, top, right, bottom = image
    return image, (left + (right - left) // 4, top + (bottom - top) // 3), \
        (left + 3 * (right - left) // 4, top + (bottom - top) // 3)


def require_nothing_held(host):
    held, _ = host.held_input()
    require(not held & set(HELD_CHECKED), "keys or buttons left held on the host: %s" % sorted(held))


# Of the sampled pixels, the share that must match the host's screen (scaling may leave a few
# pixels at sharp edges without a match within the neighbourhood looked at).
MATCHING_SHARE = 0.998
# Pixels of the cursor's box unlike the host's screen: the drawn cursor.
CURSOR_PIXELS = 20


def _picture_matches(run, name, image, cursor=None, drawn=False, timeout=10.0):
    """The viewer's picture rectangle shows the host's screen, apart from the box of the host's pointer
    cursor when given; with drawn, that box shows the cursor drawn. Both screenshots of the last
    comparison are kept."""
    host, viewer = run.host, run.viewer
    origin = viewer.probe.window("Lumavane").client_origin
    rect = (image[0] + origin[0], image[1] + origin[1], image[2] + origin[0], image[3] + origin[1])
    last = [None]

    def matched():
        host_shot, viewer_shot = host.capture(), viewer.capture()
        last[0] = (compare(viewer_shot, rect, host_shot, cursor), host_shot, viewer_shot)
        match = last[0][0]
        return match.fraction() >= MATCHING_SHARE and (not drawn or match.cursor_pixels >= CURSOR_PIXELS)

    try:
        wait_until(matched, timeout, "the viewer's picture to match the host's screen (%s)" % name, interval=0.2)
    finally:
        if last[0] is not None:
            for side, shot in zip(("host", "viewer"), last[0][1:]):
                shot.save_png(os.path.join(run.report.directory, "match-%s-%s.png" % (name, side)))
    run.report.figure("viewer pixels matching the host's screen (%s), share" % name, last[0][0].fraction())
    return last[0][0]


def picture_match_step(run, name, image, cursor=None, drawn=False):
    try:
        return _picture_matches(run, name, image, cursor, drawn)
    except TimedOut as e:
        raise StepFailed("%s; screenshots match-%s-*.png in %s" % (e, name, run.report.directory)) from None


def forwarded_move(run, image, point):
    """The viewer's pointer to a client point over the picture; the host pointer lands on its pixel."""
    expected = host_pixel(wire_point(point, image), (SCREEN_WIDTH, SCREEN_HEIGHT))
    run.viewer.move_to(point)
    wait_on_screens(run, lambda: near(run.host.pointer(), expected), 10, "the host pointer at %s" % (expected,))
    return expected
