"""Screenshots of a whole X display as plain RGB pictures: pixel reads, crops,
exact comparison and PNG files for people to look at."""

import struct
import subprocess
import zlib


class Picture:
    def __init__(self, width, height, rgb):
        if len(rgb) != width * height * 3:
            raise ValueError("picture data does not match %dx%d" % (width, height))
        self.width = width
        self.height = height
        self.rgb = rgb

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            return None
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, left, top, right, bottom):
        """The part inside (left, top, right, bottom); the rectangle must lie inside the picture."""
        if not (0 <= left <= right <= self.width and 0 <= top <= bottom <= self.height):
            raise ValueError("crop (%d, %d, %d, %d) outside %dx%d" % (left, top, right, bottom, self.width,
                                                                      self.height))
        row = self.width * 3
        parts = [self.rgb[y * row + left * 3:y * row + right * 3] for y in range(top, bottom)]
        return Picture(right - left, bottom - top, b"".join(parts))

    def differing_pixels(self, other):
        if (self.width, self.height) != (other.width, other.height):
            return self.width * self.height
        if self.rgb == other.rgb:
            return 0
        a, b = self.rgb, other.rgb
        return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])

    def save_png(self, path):
        row = self.width * 3
        raw = b"".join(b"\0" + self.rgb[y * row:(y + 1) * row] for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 3)) +
                    chunk(b"IEND", b""))


def _ppm_tokens(data, count):
    """The first count header tokens of a PPM and the offset just past the last one's single white space."""
    tokens, i = [], 0
    while len(tokens) < count:
        while i < len(data) and data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while i < len(data) and data[i:i + 1] != b"\n":
                i += 1
            continue
        start = i
        while i < len(data) and not data[i:i + 1].isspace():
            i += 1
        if start == i:
            raise ValueError("truncated PPM header")
        tokens.append(data[start:i])
    return tokens, i + 1


def read_ppm(data):
    tokens, offset = _ppm_tokens(data, 4)
    if tokens[0] != b"P6" or tokens[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(tokens[1]), int(tokens[2])
    return Picture(width, height, bytes(data[offset:offset + width * height * 3]))


def read_ppm_file(path):
    with open(path, "rb") as f:
        return read_ppm(f.read())


def capture_display(display):
    data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=display.env(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30, check=True).stdout
    return read_ppm(data)
