"""Sessions between the two windows, step by step, each step checked on both
screens. A scenario is a function of a started Run; SCENARIOS names them."""

import os
import time

from driver.display import SCREEN_HEIGHT, SCREEN_WIDTH
from driver.input_map import host_picture_size, host_pixel, viewer_image_rect, wire_point
from driver.layout import HOST_BAR_CLIENT
from driver.probe import INPUT_PROBE_COLOURS, VK_LBUTTON, VK_RBUTTON
from driver.processes import TimedOut, wait_until
from driver.side import StepFailed

INVITATION_ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"

# A declined viewer learns of it when the relay drops its connection, or
# after its 55-second wait for the grant at the latest.
DECLINE_TIMEOUT = 70.0


def is_invitation(text):
    return len(text) == 26 and all(c in INVITATION_ALPHABET for c in text)


def _require(condition, message):
    if not condition:
        raise StepFailed(message)


def both_at_home(run):
    run.host.expect("Home", "Ready to connect")
    run.viewer.expect("Home", "Ready to connect")
    run.step("both at home")


def open_invitation(run):
    """The host creates an invitation and copies it; the code read from its clipboard."""
    host = run.host
    host.click("Create invitation")
    host.expect("InvitationShown", "Invitation ready for 3 minutes")
    run.step("invitation ready")
    host.click("Copy invitation")
    code = host.wait_clipboard(is_invitation)
    # The code on screen is the one on the clipboard.
    host.expect("InvitationShown", "Invitation copied", code=code)
    run.step("invitation copied")
    return code


def wrapped(code):
    """The code as a chat program passes it on: broken over two lines."""
    return code[:13] + "\r\n" + code[13:]


def connect_viewer(run, code):
    """The viewer pastes the code, wrapped over two lines, and presses Enter; the host is asked.
    The host's clipboard is wiped."""
    host, viewer = run.host, run.viewer
    viewer.paste_invitation(wrapped(code))
    entered = time.monotonic()
    viewer.press("Return")
    viewer.expect("AwaitingApproval", "Waiting for host approval")
    host.expect("ConsentPrompt", "A viewer has your invitation")
    run.report.figure("time to pair (Enter on the viewer to the host's consent prompt)",
                      time.monotonic() - entered)
    run.step("host asked")
    host.wait_clipboard(lambda text: code not in text)


def approve(run, control, sharing_required=True):
    """The host answers the consent prompt; the host becomes the bar, the viewer the maximised window.
    Where each window was before, or None when sharing is not required and the host's sharing stage
    ended the session at once (a build without screen sharing)."""
    host, viewer = run.host, run.viewer
    saved = {"host": host.last.info.client_origin, "viewer": viewer.last.info.client_origin}
    clicked = time.monotonic()
    host.click("Allow control" if control else "View only")
    bar_status = "Control  /  Ctrl+Alt+F12" if control else "Sharing  /  Ctrl+Alt+F12"
    if not sharing_required and host.expect_first([("Sharing", bar_status), ("Home", "Sharing stopped")]):
        viewer.expect("Home", "Session ended")
        run.step("approved, no sharing")
        return None
    host.expect("Sharing", bar_status)
    viewer.expect("Viewing", "Remote control" if control else "View only")
    run.report.figure("time to approve (click to the viewer's picture window)", time.monotonic() - clicked)
    host.wait_window(lambda bar: bar.client_size == HOST_BAR_CLIENT and bar.topmost and
                     bar.client_origin == ((SCREEN_WIDTH - HOST_BAR_CLIENT[0]) // 2, 0),
                     "a topmost 400 x 54 bar at the top centre")
    viewer.wait_window(lambda window: window.zoomed, "a maximised window")
    run.step("sharing")
    return saved


def back_home(side, status, saved_origin, timeout=20.0):
    """The side is back on Home with status, its window where the program had it before the session.
    The position is the program's own (Wine's window rectangle): after a late unmaximise by the window
    manager, the X server may show the window a frame's width away from where Wine placed it, which
    no program can see; the screen check finds the client area within a few pixels of it."""
    side.expect("Home", status, timeout=timeout)
    side.wait_window(lambda window: window.client_origin == saved_origin,
                     "the window back at %s" % (saved_origin,))


def pair(run, control):
    both_at_home(run)
    code = open_invitation(run)
    connect_viewer(run, code)
    return approve(run, control)


def _stopped_by_host(run, saved):
    run.host.click("Stop")
    back_home(run.host, "Session closed", saved["host"])
    back_home(run.viewer, "Session ended", saved["viewer"])
    run.step("stopped by the host")


def allow_control(run):
    """The whole session: pair, allow control, the host stops with its "Stop" button."""
    _stopped_by_host(run, pair(run, control=True))


def demo(run):
    """The whole session for the demo: pair, allow control, the host stops. A host whose sharing
    stage ends the session as soon as it is approved is reported, not failed."""
    both_at_home(run)
    connect_viewer(run, open_invitation(run))
    saved = approve(run, control=True, sharing_required=False)
    if saved is None:
        print("    the host's sharing stage ended the session at once: this build has no screen sharing",
              flush=True)
        return
    _stopped_by_host(run, saved)


def view_only(run):
    """View only; the viewer stops with its "Stop" button."""
    saved = pair(run, control=False)
    run.viewer.click("Stop")
    back_home(run.viewer, "Session closed", saved["viewer"])
    back_home(run.host, "Sharing stopped", saved["host"])
    run.step("stopped by the viewer")


def hot_key(run):
    """The host stops with Ctrl+Alt+F12 while sharing."""
    saved = pair(run, control=True)
    run.host.focus()
    run.host.press("ctrl+alt+F12")
    back_home(run.host, "Session closed", saved["host"])
    back_home(run.viewer, "Session ended", saved["viewer"])
    run.step("stopped by the hot key")


def decline(run):
    """The host declines: it ends the session itself, and the viewer is refused."""
    both_at_home(run)
    code = open_invitation(run)
    connect_viewer(run, code)
    run.host.click("Decline")
    run.host.expect("Home", "Session closed")
    run.viewer.expect("Home", "Invitation expired, invalid or declined", timeout=DECLINE_TIMEOUT)
    run.step("declined")


def host_cancels(run):
    """The host cancels while waiting for a viewer: the clipboard copy goes, and the code is dead."""
    both_at_home(run)
    code = open_invitation(run)
    run.host.click("Cancel")
    run.host.expect("Home", "Session closed")
    run.host.wait_clipboard(lambda text: code not in text)
    run.step("host cancelled")
    # The relay may turn the viewer away at once or let it wait out its 10 seconds.
    run.viewer.paste_invitation(wrapped(code))
    run.viewer.press("Return")
    run.viewer.expect("Home", "Invitation expired, invalid or declined", timeout=30.0)
    run.step("no host for the old code")


def viewer_cancels(run):
    """A mistyped code is refused at once; with the right one, the viewer cancels while waiting
    for approval and the host learns the viewer has gone."""
    both_at_home(run)
    code = open_invitation(run)
    run.viewer.type_invitation(code[:-1])
    run.viewer.press("Return")
    run.viewer.expect("Home", "Enter a valid 26-character invitation")
    run.step("mistyped code refused")
    connect_viewer(run, code)
    run.viewer.click("Cancel")
    run.viewer.expect("Home", "Session closed")
    run.host.expect("Home", "Viewer disconnected")
    run.step("viewer cancelled")


def _close_mid_session(run, closing, other, other_status):
    """Closing a window while sharing stops the session first; the program then ends normally."""
    pair(run, control=True)
    closing.close_window()
    code = closing.wait_exit()
    _require(code == 0, "the %s's Lumavane.exe ended with %d, not 0" % (closing.label, code))
    other.expect("Home", other_status)
    run.step("%s window closed" % closing.label)


def close_host(run):
    _close_mid_session(run, run.host, run.viewer, "Session ended")


def close_viewer(run):
    _close_mid_session(run, run.viewer, run.host, "Sharing stopped")


VK_SHIFT, VK_CONTROL, VK_MENU, VK_RETURN, VK_LEFT = 0x10, 0x11, 0x12, 0x0D, 0x25
# A colour the viewer shows within RGB565's rounding of the host's.
COLOUR_TOLERANCE = 8


def _near(a, b, tolerance=1):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def _viewer_shows(viewer, point, colour):
    client = viewer.client_picture()
    pixel = client.pixel(*point) if client is not None else None
    return pixel is not None and _near(pixel, colour, COLOUR_TOLERANCE)


def _new_records(host, count, wanted, what, timeout=10.0):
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


def _wait_on_screens(run, condition, timeout, what):
    """wait_until, failing with a screenshot of each display."""
    try:
        return wait_until(condition, timeout, what)
    except TimedOut as e:
        paths = []
        for side in (run.host, run.viewer):
            paths.append(os.path.join(side.run_dir, "failed-%s.png" % side.label))
            side.capture().save_png(paths[-1])
        raise StepFailed("%s; screenshots %s" % (e, ", ".join(paths))) from None


def control_input(run):
    """Allow control, then the viewer's pointer, buttons, wheel and keys act on the host's input probe,
    a focus loss lets go of what the viewer held, and the viewer stops. Needs the host's screen sharing
    and input injection."""
    saved = pair(run, control=True)
    host, viewer = run.host, run.viewer
    host.start_input_probe()
    screen = (SCREEN_WIDTH, SCREEN_HEIGHT)
    window = viewer.wait_window(lambda w: w.zoomed, "a maximised window")
    image = viewer_image_rect(window.client_size, host_picture_size(*screen))
    left, top, right, bottom = image
    target = (left + (right - left) // 4, top + (bottom - top) // 3)
    sample = (left + 3 * (right - left) // 4, top + (bottom - top) // 3)
    _wait_on_screens(run, lambda: _viewer_shows(viewer, sample, INPUT_PROBE_COLOURS[0]), 20,
                     "the viewer to show the probe")
    run.step("viewer shows the host")

    expected = host_pixel(wire_point(target, image), screen)
    viewer.move_to(target)
    _wait_on_screens(run, lambda: _near(host.pointer(), expected), 10, "the host pointer at %s" % (expected,))
    count = len(host.input_records())
    clicked = time.monotonic()
    viewer._xdotool("click", 1)
    _wait_on_screens(run, lambda: _viewer_shows(viewer, sample, INPUT_PROBE_COLOURS[1]), 10,
                     "the viewer to show the click")
    run.report.figure("click on the viewer to the new colour on its screen", time.monotonic() - clicked)
    records = _new_records(host, count, lambda r: any(x["msg"] == "leftup" for x in r), "the click on the host")
    presses = [x for x in records if x["msg"] in ("leftdown", "leftup")]
    _require([x["msg"] for x in presses] == ["leftdown", "leftup"], "the host saw %s" % presses)
    _require(all(_near((x["x"], x["y"]), expected) for x in presses), "the click landed at %s" % presses)
    run.step("click forwarded")

    count = len(host.input_records())
    viewer._xdotool("click", 3, "click", 5)
    records = _new_records(host, count, lambda r: any(x["msg"] == "wheel" for x in r), "the right click and wheel")
    seen = [(x["msg"], x.get("delta")) for x in records if x["msg"] in ("rightdown", "rightup", "wheel")]
    _require(seen == [("rightdown", None), ("rightup", None), ("wheel", -120)], "the host saw %s" % seen)

    viewer.focus()
    count = len(host.input_records())
    for keys in ("a", "Return", "Left", "ctrl+alt+t"):
        viewer.press(keys)
    records = _new_records(host, count, lambda r: sum(x["msg"] in ("keyup", "syskeyup") for x in r) >= 6,
                           "the typed keys on the host")
    downs = [x["vk"] for x in records if x["msg"] in ("keydown", "syskeydown")]
    _require(downs == [0x41, VK_RETURN, VK_LEFT, VK_CONTROL, VK_MENU, 0x54], "the host saw keys %s" % downs)
    run.step("keys forwarded")

    # A key and the left button held on the viewer; another window takes the focus.
    viewer.move_to(target)
    viewer._xdotool("keydown", "shift", "mousedown", 1)
    _wait_on_screens(run, lambda: {VK_SHIFT, VK_LBUTTON} <= host.held_input()[0], 10,
                     "the host to hold shift and the button")
    other = run.processes.start("viewer-other-window", ["wine", viewer.probe.executable, "fixture", "Other",
                                                        "other", "other", "other"], env=viewer.env)
    _wait_on_screens(run, lambda: not (host.held_input()[0] & {VK_SHIFT, VK_LBUTTON}), 10,
               "the host to let go when the viewer lost the focus")
    viewer._xdotool("keyup", "shift", "mouseup", 1)
    run.processes.stop(other)
    run.step("focus loss released")

    viewer.focus()
    viewer.click("Stop")
    back_home(viewer, "Session closed", saved["viewer"])
    back_home(host, "Sharing stopped", saved["host"])
    held, _ = host.held_input()
    _require(not held & {VK_LBUTTON, VK_RBUTTON, VK_SHIFT, VK_CONTROL, VK_MENU, 0x41},
             "keys or buttons left held on the host: %s" % sorted(held))
    run.step("stopped by the viewer")


SCENARIOS = {
    "allow-control": allow_control,
    "view-only": view_only,
    "hot-key": hot_key,
    "decline": decline,
    "host-cancels": host_cancels,
    "viewer-cancels": viewer_cancels,
    "close-host": close_host,
    "close-viewer": close_viewer,
    # Not yet in the test list: it needs the host's screen sharing and input injection.
    "control-input": control_input,
}
