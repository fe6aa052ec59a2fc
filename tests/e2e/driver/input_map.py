"""Where a viewer's pointer lands on the host: the viewer's picture rectangle
below its bar, the 0..65535 values the viewer sends for a point over it, and
the host pixel that value becomes. Used to check forwarded input against the
host's real pointer."""

from driver.layout import BAR_HEIGHT

WIRE_MAX = 65535


def mul_div(a, b, c):
    """Windows' MulDiv: a * b / c rounded to the nearest integer, halves away from zero."""
    product = a * b
    quotient, remainder = divmod(abs(product), abs(c))
    if 2 * remainder >= abs(c):
        quotient += 1
    return quotient if (product >= 0) == (c > 0) else -quotient


def host_picture_size(screen_width, screen_height):
    """The full-size picture the host sends for its screen: at most 1600 x 900, proportions kept,
    an even width. Its half-size picture has the same proportions, so it maps the same way."""
    width = min(screen_width, 1600)
    height = mul_div(screen_height, width, screen_width)
    if height > 900:
        width, height = mul_div(screen_width, 900, screen_height), 900
    return width - width % 2, height


def viewer_image_rect(client_size, picture_size):
    """Where the viewer draws the picture: scaled to fit below the bar, proportions kept, centred;
    (left, top, right, bottom) in client pixels, or None when nothing can be drawn."""
    client_width, client_height = client_size
    frame_width, frame_height = picture_size
    if frame_width <= 0 or frame_height <= 0 or client_height <= BAR_HEIGHT:
        return None
    available = client_height - BAR_HEIGHT
    width = client_width
    height = mul_div(client_width, frame_height, frame_width)
    if height > available:
        width = mul_div(available, frame_width, frame_height)
        height = available
    x = (client_width - width) // 2
    y = BAR_HEIGHT + (available - height) // 2
    return (x, y, x + width, y + height)


def _clamp(value):
    return max(0, min(WIRE_MAX, value))


def wire_point(client_point, image_rect):
    """The (x, y) the viewer sends for a client point (inside the picture, or anywhere under capture)."""
    left, top, right, bottom = image_rect
    x, y = client_point
    return (_clamp(mul_div(x - left, WIRE_MAX, right - left)), _clamp(mul_div(y - top, WIRE_MAX, bottom - top)))


def host_pixel(wire, screen_size):
    """The host pixel an absolute position lands on (0 is the first pixel, 65535 the last);
    rounding differs between systems, so a check allows one pixel either way."""
    return tuple(value * size // (WIRE_MAX + 1) for value, size in zip(wire, screen_size))


def inside(client_point, image_rect):
    """Whether the viewer takes a point as over the picture: left and top edges in, right and bottom out."""
    left, top, right, bottom = image_rect
    x, y = client_point
    return left <= x < right and top <= y < bottom
