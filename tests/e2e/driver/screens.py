"""Looking at a window once: its geometry from the probe, its client area from
a screenshot of its display, compared point by point with the palette and text
by text with reference pictures."""

from driver.layout import CARD_CLIENT, PALETTE, SENTENCES, layout_for


class Observation:
    def __init__(self, layout, info, shot, client, failures):
        self.layout = layout
        self.info = info
        self.shot = shot  # the whole display
        self.client = client  # the window's client area, or None when it could not be cut out
        self.failures = failures

    @property
    def matches(self):
        return not self.failures


def _colour_name(rgb):
    for name, value in PALETTE.items():
        if value == rgb:
            return name
    return "#%02x%02x%02x" % rgb if rgb is not None else "nothing"


def client_area(shot, info):
    x, y = info.client_origin
    w, h = info.client_size
    if x < 0 or y < 0 or x + w > shot.width or y + h > shot.height or w <= 0 or h <= 0:
        return None
    return shot.crop(x, y, x + w, y + h)


def text_matches(client, check, references):
    """1 when the text's rectangle on screen equals its reference (both shrunk by the check's inset)."""
    width, height = check.size()
    reference = references.get(check.text, check.style, width, height)
    left, top, right, bottom = check.rect
    i = check.inset
    if right > client.width or bottom > client.height:
        return False
    shown = client.crop(left + i, top + i, right - i, bottom - i)
    return shown.differing_pixels(reference.crop(i, i, width - i, height - i)) == 0


def read_status(client, layout, references):
    """The sentence in the layout's status area, or None when it is none of the known ones."""
    rect, style = layout.status_area
    width, height = rect[2] - rect[0], rect[3] - rect[1]
    if client is None or rect[2] > client.width or rect[3] > client.height:
        return None
    references.prepare([(s, style, width, height) for s in SENTENCES])
    for sentence in SENTENCES:
        if text_matches(client, layout.status_check(sentence), references):
            return sentence
    return None


def _geometry_failures(layout, info):
    if info is None:
        return ["the window does not exist"]
    failures = []
    if not info.visible or info.iconic:
        failures.append("the window is hidden or minimised")
    if layout.client_size is not None and info.client_size != layout.client_size:
        failures.append("client area %dx%d, expected %dx%d" % (info.client_size + layout.client_size))
    return failures


def observe(probe, references, display_capture, name, status, code=None, extra_checks=()):
    info = probe.window("Lumavane")
    size = info.client_size if info is not None else CARD_CLIENT
    layout = layout_for(name, size, status, code)
    if name == "Viewing":
        layout.client_size = None  # whatever the maximised window gives
    shot = display_capture()
    failures = _geometry_failures(layout, info)
    client = client_area(shot, info) if info is not None else None
    if client is None:
        return Observation(layout, info, shot, None, failures or ["the client area is off the screen"])
    for x, y, colour in layout.points:
        shown = client.pixel(x, y)
        if shown != PALETTE[colour]:
            failures.append("(%d, %d) is %s, expected %s" % (x, y, _colour_name(shown), colour))
    checks = list(layout.texts) + [layout.status_check(status)] + list(extra_checks)
    references.prepare([(c.text, c.style) + c.size() for c in checks])
    for check in checks:
        if not text_matches(client, check, references):
            failures.append("%r is not shown at %s" % (check.text, check.rect))
    return Observation(layout, info, shot, client, failures)
