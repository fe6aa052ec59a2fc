"""One machine of a run (a display, a prefix, its wineserver) and the Lumavane
window on it, driven like a person: the pointer goes onto a button, the button
lights up, the click lands, the pointer moves off again. Every wait is for
something the screen or the clipboard shows, with a time-out."""

import os
import subprocess

from driver.display import start_display
from driver.layout import PALETTE, bar_layout, home_layout
from driver.picture import capture_display
from driver.prefix import copy_prefix, start_prefix_server, wine_env
from driver.probe import Probe, References, read_input_log
from driver.processes import TimedOut, run_tool, wait_until
from driver.screens import client_area, locate_client, observe, read_status

# Where the pointer rests between actions: the top-left corner of every screen, on no button.
PARK_POINT = (5, 5)
# The edit box of the home screen (client point and size).
EDIT_BOX = (430, 255, 260, 24)


class StepFailed(Exception):
    pass


class Side:
    def __init__(self, label, run_dir, processes, template, probe_exe, program_exe, references=None):
        self.label = label
        self.run_dir = run_dir
        self.processes = processes
        self.program_exe = program_exe
        self.prefix_path = copy_prefix(template, os.path.join(run_dir, label + "-prefix"))
        self.display = start_display(processes, label)
        start_prefix_server(processes, label, self.prefix_path)
        self.env = wine_env(self.prefix_path, self.display)
        self.probe = Probe(probe_exe, self.env)
        # Both machines have the same fonts, so one side's references serve the other too.
        self.references = references or References(self.probe, os.path.join(run_dir, "references"))
        self.program = None
        self.last = None  # the last matching Observation
        self.input_log = None

    # Looking.

    def capture(self):
        return capture_display(self.display)

    def client_picture(self):
        """The window's client area as the screen shows it now, or None."""
        info = self.probe.window("Lumavane")
        return client_area(self.capture(), info) if info is not None else None

    def look(self, screen, status, code=None, at=None):
        return observe(self.probe, self.references, self.capture, screen, status, code, at)

    def expect(self, screen, status, code=None, timeout=20.0, at=None):
        """Waits until the window shows screen with status (with its client area at the screen point at,
        when given); the observation, or StepFailed saying what the window shows."""
        seen = []

        def shown():
            self._check_program_alive()
            seen[:] = [self.look(screen, status, code, at)]
            return seen[0].matches

        where = " at %s" % (at,) if at is not None else ""
        try:
            wait_until(shown, timeout, "%s to show %s (%r)%s" % (self.label, screen, status, where),
                       interval=0.1)
        except TimedOut as e:
            last = seen[0] if seen else None
            if at is not None and last is not None and last.info is not None:
                found = locate_client(last.shot, last.info, last.layout, self.references)
                if found != at:
                    e = "%s; the window's client area is at %s on the screen" % (e, found)
            raise StepFailed("%s; %s" % (e, self.describe(last))) from None
        self.last = seen[0]
        return self.last

    def expect_first(self, options, timeout=20.0):
        """Waits until the window shows one of options, (screen, status) pairs; the index of that one."""
        seen = []

        def shown():
            self._check_program_alive()
            seen[:] = [self.look(screen, status) for screen, status in options]
            return next((i + 1 for i, o in enumerate(seen) if o.matches), 0)

        try:
            found = wait_until(shown, timeout, "%s to show one of %s" % (self.label, options), interval=0.1)
            index = found - 1
        except TimedOut as e:
            raise StepFailed("%s; %s" % (e, self.describe(seen[0] if seen else None))) from None
        self.last = seen[index]
        return index

    def describe(self, observation):
        if observation is None:
            return "nothing was seen"
        path = os.path.join(self.run_dir, "failed-%s.png" % self.label)
        observation.shot.save_png(path)
        return "%s: %s; %s; %s; screenshot %s" % (self.label, "; ".join(observation.failures[:6]),
                                                   self._status_reading(observation), observation.info, path)

    def _status_reading(self, observation):
        """Which status sentence the window shows, read as a card screen and as a bar."""
        if observation.client is None:
            return "no status readable"
        size = (observation.client.width, observation.client.height)
        for layout in (observation.layout, home_layout(), bar_layout("Viewing", size)):
            sentence = read_status(observation.client, layout, self.references)
            if sentence is not None:
                kind = "bar" if layout.status_area[0][1] == 0 else "card screen"
                return "the %s reads %r" % (kind, sentence)
        return "no known status sentence is shown"

    # The program.

    def start_program(self, timeout=40.0):
        self.program = self.processes.start(self.label + "-lumavane", ["wine", self.program_exe],
                                            env=self.env, cwd=self.run_dir)

        def window_shown():
            self._check_program_alive()
            info = self.probe.window("Lumavane")
            return info is not None and info.visible

        wait_until(window_shown, timeout, "the %s's Lumavane window" % self.label, interval=0.1)

    def wait_window(self, accept, what, timeout=10.0):
        """Waits until accept(WindowInfo) holds for the window; the last report, or StepFailed with it."""
        seen = [None]

        def accepted():
            seen[0] = self.probe.window("Lumavane")
            return seen[0] is not None and accept(seen[0])

        try:
            wait_until(accepted, timeout, "%s on the %s" % (what, self.label), interval=0.1)
        except TimedOut as e:
            raise StepFailed("%s; it is %s" % (e, seen[0])) from None
        return seen[0]

    def _check_program_alive(self):
        if self.program is not None and not self.program.running():
            raise StepFailed("the %s's Lumavane.exe exited with %s" %
                             (self.label, self.program.popen.returncode))

    def wait_exit(self, timeout=20.0):
        """The program's exit code once it has ended by itself."""
        try:
            return self.program.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise StepFailed("the %s's Lumavane.exe is still running after %.0f s" %
                             (self.label, timeout)) from None

    # Acting.

    def _xdotool(self, *args):
        run_tool(["xdotool"] + [str(a) for a in args], env=self.display.env())

    def _screen_point(self, point):
        info = self.probe.window("Lumavane")
        if info is None:
            raise StepFailed("the %s's window is gone" % self.label)
        return (info.client_origin[0] + point[0], info.client_origin[1] + point[1])

    def move_to(self, point):
        x, y = self._screen_point(point)
        self._xdotool("mousemove", x, y)

    def park(self):
        self.move_to(PARK_POINT)

    def click(self, label, timeout=10.0):
        """Points at the button of the last screen seen, waits for its hover colour, clicks and moves off."""
        if self.last is None:
            raise StepFailed("click %r before any screen was seen" % label)
        button = self.last.layout.button(label)
        self.move_to(button.centre())
        x, y = button.inner_point()

        def lit():
            client = self.client_picture()
            return client is not None and client.pixel(x, y) == PALETTE[button.hover]

        try:
            wait_until(lit, timeout, "the %r button to light up under the pointer" % label, interval=0.1)
        except TimedOut as e:
            raise StepFailed("%s on the %s" % (e, self.label)) from None
        self._xdotool("click", 1)
        self.park()

    def click_point(self, point):
        x, y = self._screen_point(point)
        self._xdotool("mousemove", x, y, "click", 1)

    def type_invitation(self, text):
        """Clicks into the edit box, clears it and types the text, as a person pasting by hand would."""
        left, top, width, height = EDIT_BOX
        self.click_point((left + width // 2, top + height // 2))
        self.press("End")
        self.press("shift+Home")
        self.press("BackSpace")
        self._xdotool("type", "--delay", 20, text)

    def paste_invitation(self, text):
        """Puts text on this display's clipboard from an X program, as a chat program would, then
        clicks into the edit box, clears it and pastes with Ctrl+V."""
        path = os.path.join(self.run_dir, "%s-paste.txt" % self.label)
        with open(path, "w") as f:
            f.write(text)
        # xclip serves the selection until another program takes it or the run ends (-quiet keeps it
        # in the foreground, so the run stops it with everything else).
        self.processes.start(self.label + "-xclip", ["xclip", "-selection", "clipboard", "-i", "-quiet", path],
                             env=self.display.env())
        self.wait_clipboard(lambda held: held == text, timeout=10.0)
        left, top, width, height = EDIT_BOX
        self.click_point((left + width // 2, top + height // 2))
        self.press("End")
        self.press("shift+Home")
        self.press("BackSpace")
        self.press("ctrl+v")

    # The input probe (on the host: what forwarded input does there).

    def start_input_probe(self, moving=False):
        """Shows the input probe over this machine's screen, below any topmost window; its report."""
        self.input_log = os.path.join(self.run_dir, "%s-input.log" % self.label)
        _, info = self.probe.start_input(self.processes, self.input_log, moving=moving)
        return info

    def input_records(self):
        """Every key and mouse message the probe has received so far, in order."""
        return read_input_log(self.input_log)

    def held_input(self):
        """(virtual keys and buttons held down in this machine's prefix, cursor position)."""
        return self.probe.held()

    def pointer(self):
        """Where the X server has the pointer: injected moves warp it, so it shows where they landed."""
        out = run_tool(["xdotool", "getmouselocation", "--shell"], env=self.display.env()).decode()
        fields = dict(line.split("=", 1) for line in out.split())
        return int(fields["X"]), int(fields["Y"])

    def press(self, keys):
        self._xdotool("key", "--clearmodifiers", keys)

    def focus(self):
        """Gives the window the keyboard, like a person clicking on its empty top-left corner."""
        self.click_point(PARK_POINT)

    def park_pointer(self):
        """The X pointer to the screen's top-left corner, over no button (on a host, where forwarded
        moves left it)."""
        self._xdotool("mousemove", PARK_POINT[0], PARK_POINT[1])

    def close_window(self):
        """Alt+F4 to the focused window: it reaches the program (the window manager has no binding
        for it), which closes the window as Windows does."""
        self.focus()
        self.press("alt+F4")

    def clipboard_text(self):
        """The text on the display's clipboard, as any X program sees it; "" when it holds none,
        None when its owner did not answer in time (a loaded machine can keep Wine busy)."""
        try:
            result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.display.env(),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout.decode(errors="replace") if result.returncode == 0 else ""

    def wait_clipboard(self, accept, timeout=30.0):
        """Waits until accept(text) holds for the clipboard's text; that text."""
        held = [""]

        def accepted():
            held[0] = self.clipboard_text()
            return held[0] is not None and accept(held[0])

        try:
            wait_until(accepted, timeout, "the %s's clipboard" % self.label, interval=0.1)
        except TimedOut as e:
            raise StepFailed("%s; it holds %r" % (e, held[0])) from None
        return held[0]
