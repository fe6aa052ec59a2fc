"""A virtual X display: Xvfb picks a free display number itself (-displayfd, so
parallel runs never race for one), with a key map that lets Ctrl+Alt+Fn reach
programs and openbox as its window manager (focus and hot keys need one),
configured without its Alt+F4 binding so that the key reaches the focused
program as it does on Windows."""

import os
import re
import select
import subprocess
import time

from driver.processes import TimedOut, retry_once, run_tool, wait_until

SCREEN_WIDTH = 1920
SCREEN_HEIGHT = 1080


class Display:
    def __init__(self, name, server, window_manager):
        self.name = name
        self.server = server
        self.window_manager = window_manager

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.name
        return env

    def lock_file(self):
        return "/tmp/.X%s-lock" % self.name.lstrip(":")


def _read_display_number(read_end, server, timeout):
    deadline = time.monotonic() + timeout
    text = b""
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not server.running():
            raise RuntimeError("Xvfb did not start (see %s)" % server.log_path)
        ready, _, _ = select.select([read_end], [], [], min(left, 0.2))
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start (see %s)" % server.log_path)
            text += chunk
    return ":" + text.decode().strip()


def _window_manager_ready(env):
    try:
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=5).stdout
    except subprocess.TimeoutExpired:
        return False
    return b"window id #" in out


OPENBOX_DEFAULT_CONFIG = "/etc/xdg/openbox/rc.xml"


def openbox_config(directory):
    """A copy of openbox's default configuration without the Alt+F4 binding; its path."""
    with open(OPENBOX_DEFAULT_CONFIG) as f:
        text = f.read()
    binding = re.compile(r'\s*<keybind key="A-F4">.*?</keybind>', re.S)
    text, count = binding.subn("", text)
    if count != 1:
        raise RuntimeError("no Alt+F4 binding to remove in %s" % OPENBOX_DEFAULT_CONFIG)
    path = os.path.join(directory, "openbox-rc.xml")
    with open(path, "w") as f:
        f.write(text)
    return path


def _start_server(processes, label, timeout):
    """Xvfb and its display name."""
    read_end, write_end = os.pipe()
    try:
        server = processes.start(label + "-xvfb",
                                 ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                  "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT), "-noreset", "-nolisten", "tcp"],
                                 pass_fds=(write_end,))
        os.close(write_end)
        write_end = -1
        name = _read_display_number(read_end, server, timeout)
    except RuntimeError:
        processes.stop(server)
        raise
    finally:
        if write_end >= 0:
            os.close(write_end)
        os.close(read_end)
    return server, name


def _start_window_manager(processes, label, name, timeout):
    env = dict(os.environ, DISPLAY=name)
    config = openbox_config(processes.log_dir)
    window_manager = processes.start(label + "-openbox", ["openbox", "--sm-disable", "--config-file", config],
                                     env=env)
    try:
        wait_until(lambda: _window_manager_ready(env) or not window_manager.running(), timeout,
                   "openbox on " + name)
        if not window_manager.running():
            raise RuntimeError("openbox did not start on %s (see %s)" % (name, window_manager.log_path))
    except (RuntimeError, TimedOut):
        processes.stop(window_manager)
        raise
    return window_manager


def start_display(processes, label, timeout=20.0):
    server, name = retry_once("starting Xvfb for the " + label, lambda: _start_server(processes, label, timeout))
    # The keymap compile now and then fails while other displays start beside it.
    retry_once("setting the keyboard map of " + name,
               lambda: run_tool(["setxkbmap", "-option", "srvrkeys:none"], env=dict(os.environ, DISPLAY=name)))
    window_manager = retry_once("starting the window manager on " + name,
                                lambda: _start_window_manager(processes, label, name, timeout))
    return Display(name, server, window_manager)
