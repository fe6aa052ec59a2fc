"""Every process a run starts, in one place: each gets its own session (so that
a Ctrl+C at the terminal reaches only the driver, which then stops them in
order), a log file, and a parent-death signal in case the driver is killed."""

import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_driver():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


class Interrupted(BaseException):
    """A signal asked the run to stop; raised so that every clean-up runs."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.exit_code = 128 + signum


def _raise_interrupted(signum, _frame):
    raise Interrupted(signum)


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def raise_on_stop_signals():
    for s in STOP_SIGNALS:
        signal.signal(s, _raise_interrupted)


def ignore_stop_signals():
    """While cleaning up, a second Ctrl+C must not cut the clean-up short."""
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)


class Child:
    def __init__(self, name, popen, log_path, stopper):
        self.name = name
        self.popen = popen
        self.log_path = log_path
        self.stopper = stopper

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None


class ProcessSet:
    """Started children, stopped in reverse order of starting."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.children = []
        os.makedirs(log_dir, exist_ok=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        ignore_stop_signals()
        self.stop_all()
        return False

    def start(self, name, argv, env=None, cwd=None, pass_fds=(), stopper=None):
        log_path = os.path.join(self.log_dir, name + ".log")
        with open(log_path, "ab") as log:
            popen = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT, pass_fds=pass_fds, start_new_session=True,
                                     preexec_fn=_die_with_driver)
        child = Child(name, popen, log_path, stopper)
        self.children.append(child)
        return child

    def stop(self, child, grace=5.0):
        """The child's own way of stopping first (if it has one), then SIGTERM, then SIGKILL, to its group."""
        if child.stopper is not None and child.running():
            child.stopper()
            if _wait(child.popen, grace):
                return
        if not child.running():
            child.popen.wait()
            return
        _signal_group(child.popen, signal.SIGTERM)
        if not _wait(child.popen, grace):
            _signal_group(child.popen, signal.SIGKILL)
            child.popen.wait()

    def stop_all(self):
        while self.children:
            self.stop(self.children.pop())


def _signal_group(popen, signum):
    try:
        os.killpg(popen.pid, signum)
    except ProcessLookupError:
        pass


def _wait(popen, seconds):
    try:
        popen.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def run_tool(argv, env=None, timeout=30.0, input_bytes=None):
    """Runs a short-lived helper to its end; its output, or an error naming it. The output goes
    through files, not pipes: Wine's background processes inherit the handles and never close them."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as given:
        if input_bytes is not None:
            given.write(input_bytes)
            given.seek(0)
        stdin = given if input_bytes is not None else subprocess.DEVNULL
        popen = subprocess.Popen(argv, env=env, stdin=stdin, stdout=out, stderr=err)
        try:
            code = popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            popen.kill()
            popen.wait()
            raise RuntimeError("%s did not finish within %.0f s" % (" ".join(argv[:3]), timeout)) from None
        out.seek(0)
        err.seek(0)
        if code != 0:
            raise RuntimeError("%s failed with %d: %s" % (" ".join(argv[:3]), code,
                                                          err.read().decode(errors="replace").strip()))
        return out.read()


class TimedOut(Exception):
    pass


def wait_until(condition, timeout, what, interval=0.05):
    """Polls condition() until it gives something true; that value, or TimedOut naming what."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimedOut("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def retry_once(what, attempt):
    """attempt(), and once more when it fails, with a line on stderr saying so: for the harness's own
    starts (a display, a window manager, a wineserver), which fail now and then for reasons of the
    machine, not of the program under test. attempt stops whatever it started before it fails."""
    try:
        return attempt()
    except (RuntimeError, TimedOut) as e:
        print("%s failed (%s); trying once more" % (what, e), file=sys.stderr, flush=True)
        return attempt()
