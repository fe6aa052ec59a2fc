"""The driver's Windows helper (lumavane-probe.exe), run inside a machine's
prefix: where a window lies and what state it is in, reference pictures of
texts drawn with the program's fonts and text rules, and the input probe, a
full-screen window that records the key and mouse messages reaching it."""

import hashlib
import os
import time

from driver.picture import read_ppm_file
from driver.processes import retry_once, run_tool


class WindowInfo:
    """One report of a top-level window; rectangles in screen pixels."""

    def __init__(self, fields):
        self.visible = fields["visible"] == "1"
        self.iconic = fields["iconic"] == "1"
        self.zoomed = fields["zoomed"] == "1"
        self.topmost = fields["topmost"] == "1"
        self.foreground = fields["foreground"] == "1"
        self.style = int(fields["style"], 16)
        self.outer = tuple(int(v) for v in fields["window"].split(","))
        x, y, w, h = (int(v) for v in fields["client"].split(","))
        self.client_origin = (x, y)
        self.client_size = (w, h)

    def __repr__(self):
        return ("window %s client %dx%d at %s%s%s%s" %
                (self.outer, self.client_size[0], self.client_size[1], self.client_origin,
                 " topmost" if self.topmost else "", " maximised" if self.zoomed else "",
                 " minimised" if self.iconic else ""))


def parse_window_report(text):
    """The WindowInfo in the helper's output, or None when the window does not exist."""
    for line in reversed(text.splitlines()):
        if line.startswith("found="):
            fields = dict(item.split("=", 1) for item in line.split())
            return WindowInfo(fields) if fields["found"] == "1" else None
    raise RuntimeError("lumavane-probe gave no window report: %r" % text)


INPUT_PROBE_CLASS = "LumavaneInputProbe"
# The probe's colours in order; a left press moves on to the next one.
INPUT_PROBE_COLOURS = [(0, 0, 255), (255, 0, 0), (0, 255, 0), (255, 255, 0), (255, 0, 255), (0, 255, 255)]
VK_LBUTTON, VK_RBUTTON = 1, 2


def parse_input_log(text):
    """The probe's records in order: dicts of the key=value fields, numbers as ints
    (lparam and rgb stay text). A last line still being written is left out."""
    records = []
    for line in text.splitlines(keepends=True):
        if not line.endswith("\n"):
            break
        fields = dict(item.split("=", 1) for item in line.split())
        for key in ("n", "tick", "vk", "x", "y", "delta", "index"):
            if key in fields:
                fields[key] = int(fields[key])
        records.append(fields)
    return records


def read_input_log(path):
    try:
        with open(path) as f:
            return parse_input_log(f.read())
    except FileNotFoundError:
        return []


def parse_held_report(text):
    """(set of virtual keys held down, cursor (x, y)) from the probe's held report."""
    for line in reversed(text.splitlines()):
        if line.startswith("held="):
            fields = dict(item.split("=", 1) for item in line.split())
            held = {int(v) for v in fields["held"].split(",") if v}
            x, y = (int(v) for v in fields["cursor"].split(","))
            return held, (x, y)
    raise RuntimeError("lumavane-probe gave no held report: %r" % text)


def windows_path(path):
    """The Z: drive path Wine gives a Unix path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Probe:
    def __init__(self, executable, env):
        self.executable = executable
        self.env = env

    def window(self, class_name, attempts=3):
        """The window's report. The question is harmless to repeat, so a Wine start-up that fails
        (seen once in some thousands of runs: exit code 1, no message) is retried."""
        for attempt in range(attempts):
            try:
                out = run_tool(["wine", self.executable, "window", class_name], env=self.env)
                return parse_window_report(out.decode(errors="replace"))
            except RuntimeError:
                if attempt + 1 == attempts:
                    raise

    def start_input(self, processes, log_path, label="input-probe", moving=False):
        """Starts the input probe over the screen (all but its last row, so that topmost windows stay
        above it), with a square moving near its top when moving; (child, WindowInfo) once it is shown."""
        command = ["wine", self.executable, "input", windows_path(log_path)] + (["moving"] if moving else [])
        child = processes.start(label, command, env=self.env)
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            info = self.window(INPUT_PROBE_CLASS)
            if info is not None and info.visible:
                return child, info
            if not child.running():
                raise RuntimeError("the input probe exited with %s" % child.popen.returncode)
            time.sleep(0.1)
        raise RuntimeError("the input probe window never appeared")

    def held(self):
        """The keys and buttons held down in the prefix (GetAsyncKeyState) and the cursor position."""
        out = run_tool(["wine", self.executable, "held"], env=self.env)
        return parse_held_report(out.decode(errors="replace"))

    def render(self, jobs):
        """jobs: (path, font, width, height, align, background, colour, text), colours as RGB tuples."""
        lines = []
        for path, font, width, height, align, background, colour, text in jobs:
            if "\t" in text or "\n" in text:
                raise ValueError("a reference text cannot hold tabs or line feeds: %r" % text)
            lines.append("\t".join([windows_path(path), font, str(width), str(height), align,
                                    "%02X%02X%02X" % background, "%02X%02X%02X" % colour, text]))
        # Drawing the references changes nothing but their files, so a run that Wine ends
        # early (an exit status and nothing said) is tried once more.
        retry_once("drawing the reference texts",
                   lambda: run_tool(["wine", self.executable, "render"], env=self.env, timeout=120,
                                    input_bytes=("\n".join(lines) + "\n").encode("ascii")))


class TextStyle:
    def __init__(self, font, align, colour, background):
        self.font = font
        self.align = align
        self.colour = colour
        self.background = background

    def key(self):
        return (self.font, self.align, self.colour, self.background)


class References:
    """Reference pictures of texts, rendered in batches by the probe and kept for the run."""

    def __init__(self, probe, directory):
        self.probe = probe
        self.directory = directory
        self.pictures = {}
        os.makedirs(directory, exist_ok=True)

    @staticmethod
    def _key(text, style, width, height):
        return (text, style.key(), width, height)

    def _path(self, key):
        return os.path.join(self.directory, hashlib.sha1(repr(key).encode()).hexdigest()[:20] + ".ppm")

    def prepare(self, requests):
        """Renders, in one run of the probe, every (text, style, width, height) not rendered yet."""
        missing = {}
        for text, style, width, height in requests:
            key = self._key(text, style, width, height)
            if key not in self.pictures and key not in missing:
                missing[key] = (self._path(key), style.font, width, height, style.align, style.background,
                                style.colour, text)
        if not missing:
            return
        self.probe.render(list(missing.values()))
        for key, job in missing.items():
            self.pictures[key] = read_ppm_file(job[0])

    def get(self, text, style, width, height):
        self.prepare([(text, style, width, height)])
        return self.pictures[self._key(text, style, width, height)]
