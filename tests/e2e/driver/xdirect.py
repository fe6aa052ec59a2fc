"""A direct connection to a virtual display (libX11 and libXtst through ctypes)
for what must be quick and timed to the millisecond: reading a few pixels of
the screen (a small XGetImage, well under a millisecond, where a whole
screenshot takes a tenth of a second) and pressing a mouse button through the
X server's test extension, as xdotool does, without starting a process."""

import ctypes

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]

Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixel data needs.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class DirectDisplay:
    def __init__(self, name):
        self.handle = _x11.XOpenDisplay(name.encode())
        if not self.handle:
            raise RuntimeError("cannot open display %s" % name)
        self.root = _x11.XDefaultRootWindow(self.handle)

    def close(self):
        if self.handle:
            _x11.XCloseDisplay(self.handle)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def raw(self, x, y, width, height):
        """The rectangle's pixel data as the X server gives it (32 bits a pixel on Xvfb), for
        telling pictures apart."""
        pointer = _x11.XGetImage(self.handle, self.root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not pointer:
            raise RuntimeError("XGetImage failed")
        try:
            image = _XImage.from_address(pointer)
            return ctypes.string_at(image.data, image.bytes_per_line * height)
        finally:
            _x11.XDestroyImage(pointer)

    def pixels(self, x, y, width, height):
        """The rectangle's pixels as a list of rows of (r, g, b); the display must be 24-bit (Xvfb's)."""
        pointer = _x11.XGetImage(self.handle, self.root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not pointer:
            raise RuntimeError("XGetImage failed")
        try:
            image = _XImage.from_address(pointer)
            if image.bits_per_pixel != 32:
                raise RuntimeError("%d bits per pixel, expected 32" % image.bits_per_pixel)
            data = ctypes.string_at(image.data, image.bytes_per_line * height)
            rows = []
            for row in range(height):
                base = row * image.bytes_per_line
                # Little-endian 32-bit pixels: blue, green, red, unused.
                rows.append([(data[base + 4 * i + 2], data[base + 4 * i + 1], data[base + 4 * i])
                             for i in range(width)])
            return rows
        finally:
            _x11.XDestroyImage(pointer)

    def pixel(self, x, y):
        return self.pixels(x, y, 1, 1)[0][0]

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self.handle, -1, x, y, 0)
        _x11.XSync(self.handle, 0)

    def button(self, number, down):
        """Presses or releases a mouse button; returns once the X server has taken it."""
        _xtst.XTestFakeButtonEvent(self.handle, number, 1 if down else 0, 0)
        _x11.XSync(self.handle, 0)

    def click(self, number=1):
        self.button(number, True)
        self.button(number, False)
