"""The viewer's picture against the host's screen: each sampled pixel of the
picture rectangle on the viewer's screen is looked for in the host's
screenshot at the point it was scaled from. The host scales its screen down
with dropped pixels (no blending) and sends RGB565, and the viewer scales the
picture up again, so a pixel may come from a neighbour within RADIUS and
differ by RGB565's rounding. The host's cursor is drawn into the picture but
not into X screenshots, so the area under it is compared separately."""

# RGB565 keeps 5 bits of red and blue, 6 of green.
TOLERANCE = 8
# Host pixels either way that one viewer pixel can have come from after two scalings.
RADIUS = 2
# The cursor's box on the host, from its hot spot (Wine's arrow is 32 x 32 at most).
CURSOR_BOX = 32


def _near(a, b, tolerance=TOLERANCE):
    return a is not None and b is not None and all(abs(p - q) <= tolerance for p, q in zip(a, b))


def host_point(viewer_point, image_rect, host_size):
    """The host pixel a viewer pixel of the picture rectangle shows (centres mapped onto centres)."""
    left, top, right, bottom = image_rect
    x, y = viewer_point
    return ((2 * (x - left) + 1) * host_size[0] // (2 * (right - left)),
            (2 * (y - top) + 1) * host_size[1] // (2 * (bottom - top)))


_OFFSETS = sorted(((dx, dy) for dx in range(-RADIUS, RADIUS + 1) for dy in range(-RADIUS, RADIUS + 1)),
                  key=lambda d: abs(d[0]) + abs(d[1]))


def _found_near(host, point, colour):
    x0, y0 = point
    return any(_near(host.pixel(x0 + dx, y0 + dy), colour) for dx, dy in _OFFSETS)


def _in_box(point, box):
    return box is not None and box[0] <= point[0] < box[2] and box[1] <= point[1] < box[3]


def cursor_box(hot_spot):
    x, y = hot_spot
    return (x - RADIUS - 1, y - RADIUS - 1, x + CURSOR_BOX, y + CURSOR_BOX)


class Match:
    def __init__(self, sampled, mismatched, cursor_pixels):
        self.sampled = sampled
        self.mismatched = mismatched  # [(viewer point, viewer colour, host point)]
        self.cursor_pixels = cursor_pixels  # pixels under the cursor's box unlike the host's screen

    def fraction(self):
        return 1.0 - len(self.mismatched) / self.sampled if self.sampled else 0.0

    def __repr__(self):
        return "%d of %d sampled pixels differ (first %s), %d cursor pixels" % (
            len(self.mismatched), self.sampled, self.mismatched[:4], self.cursor_pixels)


def compare(viewer_screen, image_rect, host_screen, cursor=None, step=5):
    """Samples every step-th pixel of image_rect (screen coordinates on the viewer's display) against
    the host's screenshot; cursor is the host's cursor hot spot, whose box is counted apart."""
    left, top, right, bottom = image_rect
    size = (host_screen.width, host_screen.height)
    box = cursor_box(cursor) if cursor is not None else None
    sampled, mismatched, cursor_pixels = 0, [], 0
    for y in range(top, bottom, step):
        for x in range(left, right, step):
            source = host_point((x, y), image_rect, size)
            colour = viewer_screen.pixel(x, y)
            if _in_box(source, box):
                continue
            sampled += 1
            if not _found_near(host_screen, source, colour):
                mismatched.append(((x, y), colour, source))
    if box is not None:
        # Every pixel of the viewer's part of the box: the cursor is small.
        xs = range(max(left, left + box[0] * (right - left) // size[0] - 2),
                   min(right, left + box[2] * (right - left) // size[0] + 3))
        ys = range(max(top, top + box[1] * (bottom - top) // size[1] - 2),
                   min(bottom, top + box[3] * (bottom - top) // size[1] + 3))
        for y in ys:
            for x in xs:
                source = host_point((x, y), image_rect, size)
                if _in_box(source, box) and not _found_near(host_screen, source, viewer_screen.pixel(x, y)):
                    cursor_pixels += 1
    return Match(sampled, mismatched, cursor_pixels)
