"""The driver's machinery against a stand-in window (lumavane-probe fixture):
displays, prefixes, screenshots compared with reference texts, clicks, the
clipboard seen from X, closing through the window manager, the relay's port
guard, the input probe's record of real input, and that an interrupted run
leaves no process behind."""

import contextlib
import io
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import types
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from driver.compare import compare  # noqa: E402
from driver.display import SCREEN_HEIGHT, SCREEN_WIDTH, start_display  # noqa: E402
from driver.input_map import host_picture_size, host_pixel, mul_div, viewer_image_rect, wire_point  # noqa: E402
from driver.layout import CARD_STATUS_AREA, SENTENCES, TextCheck  # noqa: E402
from driver.picture import Picture, capture_display, read_ppm  # noqa: E402
from driver.prefix import copy_prefix, ensure_template, start_prefix_server, wine_env  # noqa: E402
from driver.probe import (INPUT_PROBE_COLOURS, VK_LBUTTON, VK_RBUTTON, Probe, References,  # noqa: E402
                          read_input_log)
from driver.processes import ProcessSet, TimedOut, retry_once, run_tool, wait_until  # noqa: E402
from driver.relay import start_relay, started_port  # noqa: E402
from driver.report import shots_line, step_line  # noqa: E402
from driver.scenarios import demo  # noqa: E402
from driver.screens import client_area, text_matches  # noqa: E402
from driver.side import StepFailed  # noqa: E402
import run as run_command  # noqa: E402

PROBE = os.environ.get("LUMAVANE_PROBE", "")
OUTPUT = os.environ.get("LUMAVANE_E2E_OUTPUT", os.path.join(tempfile.gettempdir(), "lumavane-e2e-machinery"))
FIXTURE_CLASS = "LumavaneProbeFixture"
FIXTURE_TEXT_RECT = (10, 40, 310, 80)
FIXTURE_EXIT_CODE = 3
FIRST, SECOND, COPIED = "Waiting for host approval", "Session closed", "ABCDEFGHJKLMNPQRSTUVWXYZ23"


def template():
    given = os.environ.get("LUMAVANE_WINE_TEMPLATE")
    if given and os.path.isfile(os.path.join(given, "system.reg")):
        return given
    return ensure_template(os.environ.get("LUMAVANE_E2E_TEMPLATE", os.path.join(OUTPUT, "wine-template")))


def start_machine(processes, label, directory):
    """A display and a running prefix; the probe bound to both."""
    prefix = copy_prefix(template(), os.path.join(directory, label + "-prefix"))
    display = start_display(processes, label)
    server = start_prefix_server(processes, label, prefix)
    return display, prefix, server, Probe(PROBE, wine_env(prefix, display))


def start_fixture(processes, probe, label="fixture"):
    child = processes.start(label, ["wine", PROBE, "fixture", "Fixture", FIRST, SECOND, COPIED],
                            env=probe.env)
    info = wait_until(lambda: probe.window(FIXTURE_CLASS), 40, "the fixture window")
    return child, info


def shows(display, probe, references, text):
    info = probe.window(FIXTURE_CLASS)
    client = client_area(capture_display(display), info)
    rect, style = CARD_STATUS_AREA
    return client is not None and text_matches(client, TextCheck(FIXTURE_TEXT_RECT, style, text), references)


@unittest.skipUnless(os.path.isfile(PROBE), "LUMAVANE_PROBE must name lumavane-probe.exe")
class FixtureWindowTest(unittest.TestCase):
    """One machine with the fixture window, shared by the cases in order of a person's use."""

    @classmethod
    def setUpClass(cls):
        cls.processes = ProcessSet(os.path.join(OUTPUT, "logs"))
        try:
            cls.display, _, _, cls.probe = start_machine(cls.processes, "machinery", OUTPUT)
            cls.references = References(cls.probe, os.path.join(OUTPUT, "references"))
            cls.fixture, _ = start_fixture(cls.processes, cls.probe)
        except BaseException:
            cls.processes.stop_all()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.processes.stop_all()

    def xdotool(self, *args):
        run_tool(["xdotool"] + [str(a) for a in args], env=self.display.env())

    def test_1_screenshot_covers_the_display(self):
        shot = capture_display(self.display)
        self.assertEqual((shot.width, shot.height), (SCREEN_WIDTH, SCREEN_HEIGHT))

    def test_2_only_the_drawn_sentence_matches_its_reference(self):
        info = self.probe.window(FIXTURE_CLASS)
        client = client_area(capture_display(self.display), info)
        self.assertIsNotNone(client)
        _, style = CARD_STATUS_AREA
        matching = [s for s in SENTENCES + [FIRST + "."]
                    if text_matches(client, TextCheck(FIXTURE_TEXT_RECT, style, s), self.references)]
        self.assertEqual(matching, [FIRST])

    def test_3_click_copies_to_the_x_clipboard_and_repaints(self):
        info = self.probe.window(FIXTURE_CLASS)
        x, y = info.client_origin
        self.xdotool("mousemove", x + 100, y + 100, "click", 1)

        def clipboard():
            result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.display.env(),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
            return result.stdout.decode() if result.returncode == 0 else None

        self.assertEqual(wait_until(lambda: clipboard() == COPIED and COPIED, 10, "the copy"), COPIED)
        wait_until(lambda: shows(self.display, self.probe, self.references, SECOND), 10, "the second text")

    def test_4_alt_f4_reaches_the_window_which_closes(self):
        info = self.probe.window(FIXTURE_CLASS)
        x, y = info.client_origin
        self.xdotool("mousemove", x + 5, y + 5, "click", 1)
        self.xdotool("key", "--clearmodifiers", "alt+F4")
        self.assertEqual(self.fixture.popen.wait(timeout=20), FIXTURE_EXIT_CODE)
        self.assertIsNone(self.probe.window(FIXTURE_CLASS))


@unittest.skipUnless(os.path.isfile(PROBE), "LUMAVANE_PROBE must name lumavane-probe.exe")
class InputProbeTest(unittest.TestCase):
    """The input probe on its own machine, fed real input through the X server."""

    @classmethod
    def setUpClass(cls):
        cls.processes = ProcessSet(os.path.join(OUTPUT, "logs"))
        try:
            cls.display, _, _, cls.probe = start_machine(cls.processes, "input", OUTPUT)
            cls.log = os.path.join(OUTPUT, "input-probe.log")
            cls.child, cls.info = cls.probe.start_input(cls.processes, cls.log)
        except BaseException:
            cls.processes.stop_all()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.processes.stop_all()

    def xdotool(self, *args):
        run_tool(["xdotool"] + [str(a) for a in args], env=self.display.env())

    def records_after(self, count, wanted, what):
        """The records past the first count once wanted(records) holds."""
        return wait_until(lambda: (lambda r: wanted(r) and r)(read_input_log(self.log)[count:]), 10, what)

    def shows_colour(self, colour):
        shot = capture_display(self.display)
        return shot.pixel(10, 10) == colour

    def test_records_real_input_in_order_and_changes_colour_on_a_press(self):
        self.assertEqual(self.info.outer, (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT - 1))
        wait_until(lambda: self.shows_colour(INPUT_PROBE_COLOURS[0]), 10, "the first colour")
        shot = capture_display(self.display)
        bars = SCREEN_HEIGHT * 2 // 3 + 10
        self.assertEqual(shot.pixel(10, bars), (255, 255, 255))
        self.assertEqual(shot.pixel(SCREEN_WIDTH - 10, bars), (0, 0, 0))
        shot.save_png(os.path.join(OUTPUT, "input-probe-first.png"))

        start = len(read_input_log(self.log))
        self.xdotool("mousemove", 300, 200, "click", 1)
        records = self.records_after(start, lambda r: any(x["msg"] == "leftup" for x in r), "the click")
        presses = [(x["msg"], x["x"], x["y"]) for x in records if x["msg"] in ("leftdown", "leftup")]
        self.assertEqual(presses, [("leftdown", 300, 200), ("leftup", 300, 200)])
        self.assertEqual([x["index"] for x in records if x["msg"] == "colour"], [1])
        wait_until(lambda: self.shows_colour(INPUT_PROBE_COLOURS[1]), 10, "the second colour")

        start = len(read_input_log(self.log))
        self.xdotool("key", "a", "Return")
        records = self.records_after(start, lambda r: sum(x["msg"] == "keyup" for x in r) == 2, "the keys")
        keys = [(x["msg"], x["vk"]) for x in records if x["msg"] in ("keydown", "keyup")]
        self.assertEqual(keys, [("keydown", 0x41), ("keyup", 0x41), ("keydown", 0x0D), ("keyup", 0x0D)])

        self.xdotool("mousedown", 3)
        held, _ = wait_until(lambda: (lambda h: VK_RBUTTON in h[0] and h)(self.probe.held()), 10, "the held button")
        self.xdotool("mouseup", 3)
        start = len(read_input_log(self.log))
        self.xdotool("click", 5)
        records = self.records_after(start, lambda r: any(x["msg"] == "wheel" for x in r), "the wheel")
        self.assertEqual([x["delta"] for x in records if x["msg"] == "wheel"], [-120])
        held, cursor = self.probe.held()
        self.assertEqual(held & {VK_LBUTTON, VK_RBUTTON, 0x41, 0x0D}, set())
        self.assertEqual(cursor, (300, 200))


class InputMapTest(unittest.TestCase):
    """The driver's arithmetic for forwarded input, against the program's worked examples."""

    def test_mul_div_rounds_halves_away_from_zero(self):
        cases = [((400, 65535, 1600), 16384), ((800, 65535, 1600), 32768), ((-400, 65535, 1600), -16384),
                 ((1599, 65535, 1600), 65494), ((3, 1, 2), 2), ((-3, 1, 2), -2), ((1, 1, 3), 0)]
        for args, expected in cases:
            self.assertEqual(mul_div(*args), expected, args)

    def test_picture_and_its_place_on_the_viewer(self):
        self.assertEqual(host_picture_size(1920, 1080), (1600, 900))
        self.assertEqual(host_picture_size(2560, 1600), (1440, 900))
        self.assertEqual(host_picture_size(1280, 1024), (1124, 900))
        self.assertEqual(host_picture_size(800, 600), (800, 600))
        self.assertEqual(viewer_image_rect((1600, 954), (1600, 900)), (0, 54, 1600, 954))
        self.assertEqual(viewer_image_rect((1800, 954), (1600, 900)), (100, 54, 1700, 954))
        self.assertIsNone(viewer_image_rect((1800, 54), (1600, 900)))

    def test_wire_values_and_host_pixels(self):
        image = (100, 54, 1700, 954)
        self.assertEqual(wire_point((500, 279), image), (16384, 16384))
        self.assertEqual(wire_point((-300, 2000), image), (0, 65535))
        self.assertEqual(host_pixel((16384, 49152), (1920, 1080)), (480, 810))
        self.assertEqual(host_pixel((65535, 65535), (1920, 1080)), (1919, 1079))


class PictureTest(unittest.TestCase):
    def test_png_reads_back_as_written(self):
        rgb = bytes((i * 37) % 256 for i in range(18))
        picture = Picture(3, 2, rgb)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "p.png")
            picture.save_png(path)
            back = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE,
                                  check=True).stdout
        self.assertEqual(read_ppm(back).rgb, rgb)

    def test_ppm_header_with_comment_and_crop(self):
        picture = read_ppm(b"P6\n# made by hand\n2 2\n255\n" + bytes(range(12)))
        self.assertEqual(picture.pixel(1, 1), (9, 10, 11))
        self.assertIsNone(picture.pixel(2, 0))
        self.assertEqual(picture.crop(1, 0, 2, 2).rgb, bytes([3, 4, 5, 9, 10, 11]))
        with self.assertRaises(ValueError):
            picture.crop(0, 0, 3, 1)


def _card(width, height, colour=(0, 0, 255)):
    """A host screen like the probe's: one colour above, bars, then 8-pixel checks."""
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0)]
    rows = []
    for y in range(height):
        for x in range(width):
            if y < height // 2:
                rows.append(colour)
            elif y < 3 * height // 4:
                rows.append(bars[x * len(bars) // width])
            else:
                rows.append((255, 255, 255) if (x // 8 + y // 8) % 2 else (0, 0, 0))
    return Picture(width, height, bytes(c for p in rows for c in p))


def _through_the_session(host, picture_size, rect, viewer_size, shift=0, cursor=None):
    """What the viewer's screen shows of host: scaled down with dropped pixels, RGB565-rounded, scaled
    up into rect; with cursor, a black 6 x 9 arrow stand-in at that host point drawn into the picture."""
    pw, ph = picture_size
    picture = []
    for y in range(ph):
        for x in range(pw):
            hx, hy = x * host.width // pw, y * host.height // ph
            r, g, b = host.pixel(min(host.width - 1, hx + shift), hy)
            if cursor is not None and 0 <= hx - cursor[0] < 6 and 0 <= hy - cursor[1] < 9:
                r, g, b = 0, 0, 0
            picture.append((r & 0xF8, g & 0xFC, b & 0xF8))
    left, top, right, bottom = rect
    out = bytearray(viewer_size[0] * viewer_size[1] * 3)
    for y in range(top, bottom):
        for x in range(left, right):
            px, py = (x - left) * pw // (right - left), (y - top) * ph // (bottom - top)
            i = (y * viewer_size[0] + x) * 3
            out[i:i + 3] = bytes(picture[py * pw + px])
    return Picture(viewer_size[0], viewer_size[1], bytes(out))


class CompareTest(unittest.TestCase):
    """The viewer's picture against the host's screen, on small pictures made the way the session
    makes them (down with dropped pixels, RGB565, up again)."""

    HOST = _card(192, 108)
    RECT = (10, 20, 189, 121)
    VIEWER = (200, 125)

    def test_the_picture_of_the_host_matches_and_a_shifted_or_other_one_does_not(self):
        cases = [("as sent", {}, self.HOST, True), ("shifted by 4 host pixels", {"shift": 4}, self.HOST, False),
                 ("another colour", {}, _card(192, 108, (255, 0, 0)), False)]
        for name, changes, host, matches in cases:
            viewer = _through_the_session(host, (160, 90), self.RECT, self.VIEWER, **changes)
            match = compare(viewer, self.RECT, self.HOST, step=1)
            self.assertEqual(match.fraction() >= 0.998, matches, "%s: %s" % (name, match))

    def test_the_drawn_cursor_counts_only_in_its_box(self):
        viewer = _through_the_session(self.HOST, (160, 90), self.RECT, self.VIEWER, cursor=(60, 20))
        drawn = compare(viewer, self.RECT, self.HOST, cursor=(60, 20), step=1)
        self.assertGreaterEqual(drawn.fraction(), 0.998, drawn)
        self.assertGreaterEqual(drawn.cursor_pixels, 20, drawn)
        elsewhere = compare(viewer, self.RECT, self.HOST, cursor=(150, 20), step=1)
        self.assertLess(elsewhere.fraction(), 0.998, elsewhere)
        self.assertEqual(elsewhere.cursor_pixels, 0, elsewhere)
        plain = _through_the_session(self.HOST, (160, 90), self.RECT, self.VIEWER)
        self.assertEqual(compare(plain, self.RECT, self.HOST, cursor=(60, 20), step=1).cursor_pixels, 0)


class RelayGuardTest(unittest.TestCase):
    def free_port(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def test_a_taken_port_is_refused_before_anything_starts(self):
        with socket.socket() as taken, tempfile.TemporaryDirectory() as d:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            processes = ProcessSet(d)
            with self.assertRaisesRegex(RuntimeError, "already taken"):
                start_relay(processes, "/bin/true", port=taken.getsockname()[1])
            self.assertEqual(processes.children, [])

    def test_a_relay_that_exits_is_reported(self):
        with tempfile.TemporaryDirectory() as d, ProcessSet(d) as processes:
            with self.assertRaisesRegex(RuntimeError, "exited"):
                start_relay(processes, "/bin/false", port=self.free_port())

    def test_only_a_whole_start_line_after_the_offset_names_the_port(self):
        earlier = b"ts=1 level=info event=start listen=127.0.0.1:1111 metrics=off\n"
        cases = [
            ("nothing written yet", b"", None),
            ("a line still being written", b"ts=2 level=info event=start listen=127.0.0.1:21127", None),
            ("another event first", b"ts=2 event=open_file_limit limit=1\n", None),
            ("the start line", b"ts=2 level=info event=start listen=127.0.0.1:21127 metrics=off\n", 21127),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "relay.log")
            for name, text, port in cases:
                with self.subTest(name), open(path, "wb") as log:
                    log.write(earlier + text)
                    log.flush()
                    self.assertEqual(started_port(path, len(earlier)), port)


# Starts a machine with the fixture, reports what it started, then waits to be interrupted.
HELD_RUN = r"""
import json, os, sys, time
sys.path.insert(0, sys.argv[1])
import test_machinery as t
from driver.processes import Interrupted, ProcessSet, raise_on_stop_signals
raise_on_stop_signals()
try:
    with ProcessSet(os.path.join(sys.argv[2], "logs")) as processes:
        display, prefix, server, probe = t.start_machine(processes, "held", sys.argv[2])
        t.start_fixture(processes, probe)
        print(json.dumps({"pids": [c.pid for c in processes.children], "lock": display.lock_file(),
                          "prefix": prefix}), flush=True)
        while True:
            time.sleep(1)
except Interrupted as e:
    sys.exit(e.exit_code)
"""


def processes_of_prefix(prefix):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


@unittest.skipUnless(os.path.isfile(PROBE), "LUMAVANE_PROBE must name lumavane-probe.exe")
class InterruptTest(unittest.TestCase):
    def test_ctrl_c_stops_every_process_of_the_run(self):
        directory = os.path.join(OUTPUT, "held")
        held = subprocess.Popen([sys.executable, "-c", HELD_RUN, HERE, directory], stdout=subprocess.PIPE,
                                env=dict(os.environ, PYTHONPATH=HERE))
        try:
            started = json.loads(held.stdout.readline())
            self.assertTrue(processes_of_prefix(started["prefix"]), "the fixture should run in the prefix")
            held.send_signal(signal.SIGINT)
            self.assertEqual(held.wait(timeout=60), 128 + signal.SIGINT)
        finally:
            if held.poll() is None:
                held.kill()
                held.wait()
            held.stdout.close()
        for pid in started["pids"]:
            self.assertFalse(os.path.exists("/proc/%d" % pid) and _not_zombie(pid), "pid %d survived" % pid)
        self.assertEqual(processes_of_prefix(started["prefix"]), [])
        deadline = time.monotonic() + 5
        while os.path.exists(started["lock"]) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(started["lock"]), "the display's lock file is left")


class _Shown:
    """What a stand-in window shows: its screen, status sentence and client-area origin."""

    def __init__(self, screen, status):
        self.screen, self.status = screen, status
        self.info = types.SimpleNamespace(client_origin=(100, 100))


class _ScriptedSide:
    """A stand-in window that shows at once what the session's script says; expect fails without waiting."""

    def __init__(self, run, label, screen, status):
        self.run, self.label, self.shown, self.last = run, label, _Shown(screen, status), None
        self.clipboard = ""

    def expect(self, screen, status, code=None, timeout=20.0, at=None):
        return self.expect_first([(screen, status)])

    def expect_first(self, options, timeout=20.0):
        for index, option in enumerate(options):
            if option == (self.shown.screen, self.shown.status):
                self.last = self.shown
                return index
        raise StepFailed("%s shows %s, not one of %s" % (self.label, self.describe(self.shown), options))

    def describe(self, observation):
        return "%s %r" % (observation.screen, observation.status)

    def click(self, label):
        self.run.act(self.label, label)

    def press(self, keys):
        self.run.act(self.label, keys)

    def paste_invitation(self, text):
        pass

    def wait_clipboard(self, accept, timeout=30.0):
        return next(text for text in (self.clipboard, "") if accept(text))


class _NeverSharingRun:
    """A session whose host goes back to Home as soon as it allows control, as a build that cannot
    share its screen does; otherwise a person's session of the demo, step by step."""

    CODE = "ABCDEFGHJKLMNPQRSTUVWXYZ23"
    SCRIPT = {
        ("host", "Create invitation"): {"host": ("InvitationShown", "Invitation ready for 3 minutes")},
        ("host", "Copy invitation"): {"host": ("InvitationShown", "Invitation copied")},
        ("viewer", "Return"): {"viewer": ("AwaitingApproval", "Waiting for host approval"),
                               "host": ("ConsentPrompt", "A viewer has your invitation")},
        ("host", "Allow control"): {"host": ("Home", "Sharing stopped"), "viewer": ("Home", "Session ended")},
    }

    def __init__(self, *args):
        self.host = _ScriptedSide(self, "host", "Home", "Ready to connect")
        self.viewer = _ScriptedSide(self, "viewer", "Home", "Ready to connect")
        self.report = types.SimpleNamespace(figure=lambda *a: None, summary=lambda: "")
        self.steps = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def start(self):
        pass

    def act(self, label, action):
        if (label, action) == ("host", "Copy invitation"):
            self.host.clipboard = self.CODE
        if (label, action) == ("viewer", "Return"):
            self.host.clipboard = ""
        for side, shown in self.SCRIPT.get((label, action), {}).items():
            getattr(self, side).shown = _Shown(*shown)

    def step(self, name):
        self.steps.append(name)


class DemoFailureTest(unittest.TestCase):
    """The demo fails when a step of the session fails: here, a host that never shares."""

    def setUp(self):
        saved = {s: signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
        self.addCleanup(lambda: [signal.signal(s, h) for s, h in saved.items()])

    def test_a_host_that_never_shares_fails_the_demo_at_its_approval(self):
        run = _NeverSharingRun()
        with self.assertRaisesRegex(StepFailed, "sharing ended as soon as it was approved"):
            demo(run)
        self.assertEqual(run.steps, ["both at home", "invitation ready", "invitation copied", "host asked"])

    def test_the_demo_command_exits_non_zero_when_the_host_never_shares(self):
        output = io.StringIO()
        with unittest.mock.patch.object(run_command, "Run", _NeverSharingRun), \
                contextlib.redirect_stdout(output):
            status = run_command.main(["--demo", "--program", "Lumavane.exe", "--probe", "probe.exe",
                                       "--relay", "lumavane-relay", "--output", OUTPUT])
        self.assertEqual(status, 1, output.getvalue())
        self.assertIn("FAILED: demo", output.getvalue())


class RetryOnceTest(unittest.TestCase):
    """A harness start that fails is tried once more, with a line saying so; a second failure stands."""

    def attempts(self, outcomes):
        calls = []

        def attempt():
            calls.append(1)
            outcome = outcomes[len(calls) - 1]
            if isinstance(outcome, Exception):
                raise outcome
            return outcome
        return attempt, calls

    def test_a_start_that_fails_once_is_tried_again_and_says_so(self):
        attempt, calls = self.attempts([RuntimeError("Xvfb did not start"), "display :5"])
        said = io.StringIO()
        with contextlib.redirect_stderr(said):
            self.assertEqual(retry_once("starting Xvfb", attempt), "display :5")
        self.assertEqual(len(calls), 2)
        self.assertIn("starting Xvfb failed (Xvfb did not start); trying once more", said.getvalue())

    def test_a_second_failure_is_raised(self):
        attempt, calls = self.attempts([TimedOut("no socket"), TimedOut("still no socket")])
        with contextlib.redirect_stderr(io.StringIO()), self.assertRaisesRegex(TimedOut, "still no socket"):
            retry_once("starting the wineserver", attempt)
        self.assertEqual(len(calls), 2)


class StepTableTest(unittest.TestCase):
    def test_columns_stay_apart_and_aligned_for_every_step_name_length(self):
        names = ["sharing", "host changed, viewer follows", "click forwarded, picture follows",
                 "a step name longer than any the scenarios give"]
        rows = [step_line(i + 1, 12.5, name, "host: Home") for i, name in enumerate(names)]
        for name, row in zip(names, rows):
            self.assertRegex(row, re.escape(name) + "  +host: Home$")
        self.assertEqual(len({row.index("host:") for row in rows[:3]}), 1, rows)
        shots = [shots_line(i + 1, name, "01-a-host.png") for i, name in enumerate(names)]
        for name, row in zip(names, shots):
            self.assertRegex(row, re.escape(name) + "  +01-a-host.png$")
        self.assertEqual(len({row.index("01-a") for row in shots[:3]}), 1, shots)


def _not_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
