"""Looking at a window once: its geometry from the probe, its client area from
a screenshot of its display, compared point by point with the palette and text
by text with reference pictures."""

from driver.layout import CARD_CLIENT, PALETTE, SENTENCES, layout_for, receiving_check


class Observation:
    def __init__(self, layout, info, shot, origin, client, failures):
        self.layout = layout
        self.info = info
        self.shot = shot  # the whole display
        self.origin = origin  # where the client area was found on the screen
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


def client_area(shot, info, at=None):
    x, y = info.client_origin if at is None else at
    w, h = info.client_size
    if x < 0 or y < 0 or x + w > shot.width or y + h > shot.height or w <= 0 or h <= 0:
        return None
    return shot.crop(x, y, x + w, y + h)


def text_matches(picture, check, references, origin=(0, 0)):
    """Whether the text's rectangle (offset by origin in picture) equals its reference, both shrunk
    by the check's inset."""
    width, height = check.size()
    reference = references.get(check.text, check.style, width, height)
    i = check.inset
    left, top = check.rect[0] + origin[0] + i, check.rect[1] + origin[1] + i
    right, bottom = left + width - 2 * i, top + height - 2 * i
    if left < 0 or top < 0 or right > picture.width or bottom > picture.height:
        return False
    shown = picture.crop(left, top, right, bottom)
    return shown.differing_pixels(reference.crop(i, i, width - i, height - i)) == 0


# Wine's idea of where a window is can lag behind the window manager's by a
# frame's width (seen after a maximised window is restored under openbox), so
# the client area is looked for this many pixels around where Wine puts it.
LOCATE_RADIUS = 4
_OFFSETS = sorted(((dx, dy) for dx in range(-LOCATE_RADIUS, LOCATE_RADIUS + 1)
                   for dy in range(-LOCATE_RADIUS, LOCATE_RADIUS + 1)), key=lambda d: abs(d[0]) + abs(d[1]))


def locate_client(shot, info, layout, references):
    """The screen point of the client area: where the first button's label lies exactly, nearest to
    Wine's client origin; Wine's origin when the label is nowhere near it."""
    x, y = info.client_origin
    if layout.buttons:
        label = layout.buttons[0].label_check()
        for dx, dy in _OFFSETS:
            if text_matches(shot, label, references, (x + dx, y + dy)):
                return (x + dx, y + dy)
    return (x, y)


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


def observe(probe, references, display_capture, name, status, code=None, at=None):
    """Looks at the window once; at, when given, is where on the screen its client area must be."""
    info = probe.window("Lumavane")
    size = info.client_size if info is not None else CARD_CLIENT
    layout = layout_for(name, size, status, code)
    if name == "Viewing":
        layout.client_size = None  # whatever the maximised window gives
    shot = display_capture()
    failures = _geometry_failures(layout, info)
    if info is None:
        return Observation(layout, info, shot, None, None, failures)
    origin = at if at is not None else locate_client(shot, info, layout, references)
    client = client_area(shot, info, origin)
    if client is None:
        failures = failures or ["the client area is off the screen"]
        return Observation(layout, info, shot, origin, None, failures)
    for x, y, colour in layout.points:
        shown = client.pixel(x, y)
        if shown != PALETTE[colour]:
            failures.append("(%d, %d) is %s, expected %s" % (x, y, _colour_name(shown), colour))
    checks = list(layout.texts) + [layout.status_check(status)]
    references.prepare([(c.text, c.style) + c.size() for c in checks])
    for check in checks:
        if not text_matches(client, check, references):
            failures.append("%r is not shown at %s" % (check.text, check.rect))
    return Observation(layout, info, shot, origin, client, failures)


def viewer_picture_state(client, references):
    """On Viewing: "waiting for the first picture" while the text below the bar says so, else
    "picture shown"."""
    check = receiving_check((client.width, client.height))
    return "waiting for the first picture" if text_matches(client, check, references) else "picture shown"
