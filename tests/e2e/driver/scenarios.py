"""Sessions between the two windows, step by step, each step checked on both
screens. A scenario is a function of a started Run; SCENARIOS names them."""

import os
import time

from driver.checks import (MOVING_BAND_ROW, VK_A, VK_CONTROL, VK_F4, VK_LEFT, VK_MENU, VK_RETURN, VK_SHIFT,
                           forwarded_move, near, new_records, picture_match_step, picture_points, require,
                           require_nothing_held, viewer_shows, wait_on_screens)
from driver.display import SCREEN_HEIGHT, SCREEN_WIDTH
from driver.layout import CARD_CLIENT, HOST_BAR_CLIENT
from driver.live import count_pictures, measure_clicks, percentile
from driver.probe import INPUT_PROBE_COLOURS, VK_LBUTTON
from driver.processes import TimedOut, wait_until
from driver.side import StepFailed

INVITATION_ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"

# A declined viewer learns of it when the relay drops its connection, or
# after its 55-second wait for the grant at the latest.
DECLINE_TIMEOUT = 70.0
# The host's consent buttons take a press only 0.7 s after the prompt is shown; a little more.
CONSENT_ARMING_SECONDS = 1.0


def is_invitation(text):
    return len(text) == 26 and all(c in INVITATION_ALPHABET for c in text)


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
    run.consent_seen = time.monotonic()
    run.report.figure("time to pair (Enter on the viewer to the host's consent prompt)",
                      time.monotonic() - entered)
    run.step("host asked")
    host.wait_clipboard(lambda text: code not in text)


def approve(run, control):
    """The host answers the consent prompt; the host becomes the bar, the viewer the maximised window.
    Where each window was before. A host whose sharing ends at once fails here, not after the wait."""
    host, viewer = run.host, run.viewer
    saved = {"host": host.last.info.client_origin, "viewer": viewer.last.info.client_origin}
    # The consent buttons take no press until the prompt has been shown for a while.
    armed = getattr(run, "consent_seen", 0.0) + CONSENT_ARMING_SECONDS
    if time.monotonic() < armed:
        time.sleep(armed - time.monotonic())
    clicked = time.monotonic()
    host.click("Allow control" if control else "View only")
    bar_status = "Control  /  Ctrl+Alt+F12" if control else "Sharing  /  Ctrl+Alt+F12"
    if host.expect_first([("Sharing", bar_status), ("Home", "Sharing stopped")]) == 1:
        raise StepFailed("the host's sharing ended as soon as it was approved: %s" % host.describe(host.last))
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


def host_back_home(host, status, saved_origin, timeout=20.0):
    """back_home for a host whose pointer the viewer moved: once the card window is back, the pointer
    moves onto its empty corner, as the host's user would take the mouse, so that no button is lit
    from where the forwarded input left the pointer."""
    host.wait_window(lambda window: window.client_size == CARD_CLIENT, "the card window back", timeout=timeout)
    host.park()
    back_home(host, status, saved_origin, timeout=timeout)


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


def pair_showing_probe(run, control):
    """Pairs with the input probe on the host's screen, once the viewer shows it: where each window
    was before, the picture's rectangle, the viewer point over the probe and a point sampled on it."""
    saved = pair(run, control=control)
    run.host.start_input_probe()
    image, target, sample = picture_points(run.viewer)
    wait_on_screens(run, lambda: viewer_shows(run.viewer, sample, INPUT_PROBE_COLOURS[0]), 20,
                    "the viewer to show the probe")
    return saved, image, target, sample


def view_only(run):
    """View only: the picture follows the host's screen, and nothing the viewer does reaches the
    host; the viewer stops with its "Stop" button."""
    saved, image, target, sample = pair_showing_probe(run, control=False)
    host, viewer = run.host, run.viewer
    # The host's own click changes its screen; the viewer's picture follows.
    host._xdotool("mousemove", SCREEN_WIDTH // 4, SCREEN_HEIGHT // 3, "click", 1)
    host.park_pointer()
    wait_on_screens(run, lambda: viewer_shows(viewer, sample, INPUT_PROBE_COLOURS[1]), 10,
                    "the viewer to follow the host's click")
    run.step("picture follows")
    count = len(host.input_records())
    pointer = host.pointer()
    viewer.move_to(target)
    viewer._xdotool("click", 1, "click", 3, "click", 5)
    viewer.focus()
    for keys in ("a", "Return", "ctrl+alt+t"):
        viewer.press(keys)
    # Whatever was forwarded would have arrived well within this.
    time.sleep(1.5)
    forwarded = [r["msg"] for r in host.input_records()[count:] if r["msg"] not in ("focus", "unfocus")]
    require(forwarded == [], "a view-only viewer's input reached the host: %s" % forwarded)
    require(host.pointer() == pointer, "the host pointer moved to %s" % (host.pointer(),))
    require(viewer_shows(viewer, sample, INPUT_PROBE_COLOURS[1]), "the viewer's click changed the host")
    run.step("nothing forwarded")
    run.viewer.click("Stop")
    back_home(run.viewer, "Session closed", saved["viewer"])
    back_home(run.host, "Sharing stopped", saved["host"])
    run.step("stopped by the viewer")


def hot_key(run):
    """The host stops with Ctrl+Alt+F12 while its screen moves and pictures stream to the viewer."""
    saved = pair(run, control=True)
    run.host.start_input_probe(moving=True)
    _, _, sample = picture_points(run.viewer)
    wait_on_screens(run, lambda: viewer_shows(run.viewer, sample, INPUT_PROBE_COLOURS[0]), 20,
                    "the viewer to show the probe")
    run.step("pictures streaming")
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
    require(code == 0, "the %s's Lumavane.exe ended with %d, not 0" % (closing.label, code))
    other.expect("Home", other_status)
    run.step("%s window closed" % closing.label)


def close_host(run):
    _close_mid_session(run, run.host, run.viewer, "Session ended")


def close_viewer(run):
    """Alt+F4 on the viewer closes its window and ends the session; the F4 never reaches the host,
    and the Alt it did forward is let go of."""
    saved, image, target, sample = pair_showing_probe(run, control=True)
    host, viewer = run.host, run.viewer
    viewer.close_window()
    code = viewer.wait_exit()
    require(code == 0, "the viewer's Lumavane.exe ended with %d, not 0" % code)
    host_back_home(host, "Sharing stopped", saved["host"])
    keys = [r["vk"] for r in host.input_records() if "vk" in r]
    require(VK_F4 not in keys, "the viewer's F4 reached the host: %s" % host.input_records())
    require_nothing_held(host)
    run.step("viewer window closed")


def control_input(run):
    """Allow control: the viewer shows the host's screen with its cursor and follows it as it changes;
    the viewer's pointer, buttons, wheel and keys act on the host's input probe, a focus loss lets go
    of what the viewer held, and the viewer stops."""
    saved, image, target, sample = pair_showing_probe(run, control=True)
    host, viewer = run.host, run.viewer
    expected = forwarded_move(run, image, target)
    match = picture_match_step(run, "probe", image, cursor=host.pointer(), drawn=True)
    run.step("viewer shows the host")
    print("    %s" % match, flush=True)

    count = len(host.input_records())
    clicked = time.monotonic()
    viewer._xdotool("click", 1)
    wait_on_screens(run, lambda: viewer_shows(viewer, sample, INPUT_PROBE_COLOURS[1]), 10,
                    "the viewer to show the click")
    run.report.figure("click on the viewer to the new colour on its screen", time.monotonic() - clicked)
    records = new_records(host, count, lambda r: any(x["msg"] == "leftup" for x in r), "the click on the host")
    presses = [x for x in records if x["msg"] in ("leftdown", "leftup")]
    require([x["msg"] for x in presses] == ["leftdown", "leftup"], "the host saw %s" % presses)
    require(all(near((x["x"], x["y"]), expected) for x in presses), "the click landed at %s" % presses)
    picture_match_step(run, "after-click", image, cursor=host.pointer())
    run.step("click forwarded, picture follows")

    # The picture's far corner, and back.
    left, top, right, bottom = image
    forwarded_move(run, image, (right - 2, bottom - 2))
    forwarded_move(run, image, (left + 1, top + 1))
    forwarded_move(run, image, target)
    count = len(host.input_records())
    viewer._xdotool("click", 3, "click", 5)
    records = new_records(host, count, lambda r: any(x["msg"] == "wheel" for x in r), "the right click and wheel")
    seen = [(x["msg"], x.get("delta")) for x in records if x["msg"] in ("rightdown", "rightup", "wheel")]
    require(seen == [("rightdown", None), ("rightup", None), ("wheel", -120)], "the host saw %s" % seen)

    viewer.focus()
    count = len(host.input_records())
    for keys in ("a", "Return", "Left", "ctrl+alt+t"):
        viewer.press(keys)
    records = new_records(host, count, lambda r: sum(x["msg"] in ("keyup", "syskeyup") for x in r) >= 6,
                          "the typed keys on the host")
    downs = [x["vk"] for x in records if x["msg"] in ("keydown", "syskeydown")]
    require(downs == [0x41, VK_RETURN, VK_LEFT, VK_CONTROL, VK_MENU, 0x54], "the host saw keys %s" % downs)
    ups = [x["vk"] for x in records if x["msg"] in ("keyup", "syskeyup")]
    require(ups[:3] == [0x41, VK_RETURN, VK_LEFT] and sorted(ups[3:]) == sorted([VK_CONTROL, VK_MENU, 0x54]),
            "the host saw key releases %s" % ups)
    run.step("keys forwarded")

    # A key and the left button held on the viewer; another window takes the focus.
    viewer.move_to(target)
    viewer._xdotool("keydown", "shift", "mousedown", 1)
    wait_on_screens(run, lambda: {VK_SHIFT, VK_LBUTTON} <= host.held_input()[0], 10,
                    "the host to hold shift and the button")
    other = run.processes.start("viewer-other-window", ["wine", viewer.probe.executable, "fixture", "Other",
                                                        "other", "other", "other"], env=viewer.env)
    wait_on_screens(run, lambda: not (host.held_input()[0] & {VK_SHIFT, VK_LBUTTON}), 10,
                    "the host to let go when the viewer lost the focus")
    viewer._xdotool("keyup", "shift", "mouseup", 1)
    run.processes.stop(other)
    run.step("focus loss released")

    viewer.focus()
    viewer.click("Stop")
    back_home(viewer, "Session closed", saved["viewer"])
    host_back_home(host, "Sharing stopped", saved["host"])
    require_nothing_held(host)
    run.step("stopped by the viewer")


# A relay gone shows at once as a closed connection at both ends; the ends' own silence limits
# (15 s on the host, 20 s on the viewer) bound it in any case.
RELAY_LOST_TIMEOUT = 25.0


def relay_lost(run):
    """The relay process is killed mid-session while the viewer holds a key and the left button:
    both ends go back to Home with their end sentences, and the host holds nothing."""
    saved, image, target, sample = pair_showing_probe(run, control=True)
    host, viewer = run.host, run.viewer
    viewer.focus()
    viewer.move_to(target)
    viewer._xdotool("keydown", "a", "mousedown", 1)
    wait_on_screens(run, lambda: {VK_A, VK_LBUTTON} <= host.held_input()[0], 10,
                    "the host to hold A and the button")
    run.step("viewer holds A and the button")
    run.relay.popen.kill()
    killed = time.monotonic()
    host_back_home(host, "Sharing stopped", saved["host"], timeout=RELAY_LOST_TIMEOUT)
    run.report.figure("relay killed to the host at Home", time.monotonic() - killed)
    viewer._xdotool("keyup", "a", "mouseup", 1)
    back_home(viewer, "Session ended", saved["viewer"], timeout=RELAY_LOST_TIMEOUT)
    run.report.figure("relay killed to the viewer at Home", time.monotonic() - killed)
    require_nothing_held(host)
    run.step("relay lost")


def relay_lost_waiting(run):
    """The relay process is killed while the host waits for a viewer with its invitation on the
    clipboard: the host goes back to Home and the clipboard copy goes with the session."""
    both_at_home(run)
    code = open_invitation(run)
    run.relay.popen.kill()
    run.host.expect("Home", "Invitation expired, invalid or declined", timeout=RELAY_LOST_TIMEOUT)
    run.host.wait_clipboard(lambda text: code not in text)
    run.step("relay lost while waiting")


# The demo's measurements: clicks timed, and how long the viewer's pictures are counted.
DEMO_CLICKS = 40
DEMO_WATCH_SECONDS = 5.0


def _relay_bytes(run):
    """(host to viewer, viewer to host) bytes of the last closed pair in the relay's log, or None."""
    try:
        with open(run.relay.log_path) as f:
            lines = [line for line in f if "event=close" in line and "host_to_viewer=" in line]
    except OSError:
        return None
    if not lines:
        return None
    fields = dict(item.split("=", 1) for item in lines[-1].split() if "=" in item)
    return int(fields["host_to_viewer"]), int(fields["viewer_to_host"])


# With LUMAVANE_DEMO_VNC set, each display is served over VNC on localhost from this port on (host
# first), and the demo waits LUMAVANE_DEMO_WAIT seconds (default 15) for a person to connect.
DEMO_VNC_PORT = 5900


def _serve_displays(run):
    if not os.environ.get("LUMAVANE_DEMO_VNC"):
        return
    for offset, side in enumerate((run.host, run.viewer)):
        port = DEMO_VNC_PORT + offset
        run.processes.start(side.label + "-x11vnc", ["x11vnc", "-display", side.display.name, "-localhost",
                                                     "-rfbport", str(port), "-shared", "-forever", "-nopw",
                                                     "-viewonly", "-quiet"])
        print("    watch the %s's display %s with a VNC viewer at localhost:%d" % (side.label, side.display.name,
                                                                                  port), flush=True)
    time.sleep(float(os.environ.get("LUMAVANE_DEMO_WAIT", "15")))


def demo(run):
    """One live session as two people use it: pair, allow control, the host's screen moving; the
    viewer shows it, follows a click and forwards keys; figures of the pictures and of the click to
    picture latency; the viewer stops. Any step that fails fails the demo."""
    _serve_displays(run)
    both_at_home(run)
    connect_viewer(run, open_invitation(run))
    saved = approve(run, control=True)
    host, viewer = run.host, run.viewer
    host.start_input_probe(moving=True)
    image, target, sample = picture_points(viewer)
    wait_on_screens(run, lambda: viewer_shows(viewer, sample, INPUT_PROBE_COLOURS[0]), 20,
                    "the viewer to show the probe")
    run.step("viewer shows the host")

    count = len(host.input_records())
    forwarded_move(run, image, target)
    viewer._xdotool("click", 1)
    wait_on_screens(run, lambda: viewer_shows(viewer, sample, INPUT_PROBE_COLOURS[1]), 10,
                    "the viewer to show the click")
    run.step("host changed, viewer follows")
    viewer.focus()
    for keys in ("h", "i", "Return"):
        viewer.press(keys)
    new_records(host, count, lambda r: sum(x["msg"] == "keyup" for x in r) >= 3, "the typed keys on the host")
    seen = [x["msg"] + ("(%d)" % x["vk"] if "vk" in x else "") for x in host.input_records()[count:]
            if x["msg"] not in ("move", "focus", "unfocus")]
    print("    the host's probe recorded: %s" % " ".join(seen), flush=True)
    run.step("input forwarded")

    band_row = image[1] + (image[3] - image[1]) * MOVING_BAND_ROW // SCREEN_HEIGHT
    pictures, watched = count_pictures(run, image, band_row, DEMO_WATCH_SECONDS)
    require(pictures > 0, "the viewer showed no new picture in %.1f s of the host's moving screen" % watched)
    run.report.figure("pictures received while watched", pictures, "in %.1f s" % watched)
    run.report.figure("pictures per second", pictures / watched, "")
    clicks, _ = measure_clicks(run, image, target, sample, DEMO_CLICKS, colour_index=1)
    require(clicks.missed == 0, "%d of %d clicks never showed on the viewer's screen" % (clicks.missed, DEMO_CLICKS))
    for name, values in (("click to the host's screen", clicks.to_host),
                         ("input-to-picture latency (click to the viewer's screen)", clicks.to_viewer)):
        run.report.figure(name, "p50 %.1f ms, p99 %.1f ms over %d clicks" % (
            1000 * percentile(values, 0.5), 1000 * percentile(values, 0.99), len(values)), "")
    run.step("measured")

    viewer.focus()
    viewer.click("Stop")
    back_home(viewer, "Session closed", saved["viewer"])
    host_back_home(host, "Sharing stopped", saved["host"])
    run.step("stopped by the viewer")
    try:
        wire = wait_until(lambda: _relay_bytes(run), 2.0, "the relay's log line of the closed pair")
    except TimedOut as e:
        raise StepFailed(str(e)) from None
    run.report.figure("bytes on the wire (through the relay)", "%d host to viewer, %d viewer to host" % wire, "")


SCENARIOS = {
    "allow-control": allow_control,
    "view-only": view_only,
    "hot-key": hot_key,
    "decline": decline,
    "host-cancels": host_cancels,
    "viewer-cancels": viewer_cancels,
    "close-host": close_host,
    "close-viewer": close_viewer,
    "control-input": control_input,
    "relay-lost": relay_lost,
    "relay-lost-waiting": relay_lost_waiting,
}
