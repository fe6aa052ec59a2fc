"""Wine prefixes for the two machines of a run. A new prefix is a copy of a
template (created once, under a lock, when missing); the large Windows binaries
are hard links, which Wine only ever reads. Each prefix runs its own
wineserver for the whole run, so that every Windows process starts fast."""

import fcntl
import os
import shutil
import subprocess

from driver.processes import TimedOut, retry_once, run_tool, wait_until

# Files Wine never writes once a prefix exists; anything else is copied.
_SHARED_SUFFIXES = (".dll", ".exe", ".drv", ".sys", ".nls", ".ocx", ".cpl", ".acm", ".ax", ".tlb", ".com",
                    ".ds", ".msstyles")

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_LIB = os.path.normpath(os.path.join(HERE, "..", "..", "..", "scripts", "lib", "wine.sh"))


def wine_env(prefix_path, display=None):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix_path
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    if display is not None:
        env["DISPLAY"] = display.name
    return env


def _is_prefix(path):
    return os.path.isfile(os.path.join(path, "system.reg"))


def _create_template(path):
    """A new prefix with the test set-up's font substitutes, as scripts/lib/wine.sh makes it."""
    partial = path + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    env = wine_env(partial)
    env.pop("DISPLAY", None)
    run_tool(["wineboot", "-i"], env=env, timeout=300)
    run_tool(["bash", "-c", 'source "$1" && lumavane_font_substitutes', "wine.sh", WINE_LIB], env=env,
             timeout=120)
    run_tool(["wineserver", "-w"], env=env, timeout=120)
    os.rename(partial, path)


def ensure_template(path):
    """The template prefix at path, created first when missing; safe when runs race."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not _is_prefix(path):
            _create_template(path)
    return path


def _link_or_copy(source, target):
    if source.lower().endswith(_SHARED_SUFFIXES) and not os.path.islink(source):
        try:
            os.link(source, target)
            return target
        except OSError:
            pass
    return shutil.copy2(source, target)


def copy_prefix(template, path):
    """A fresh prefix at path, copied from the template (anything there before is removed)."""
    subprocess.run(["wineserver", "-k"], env=wine_env(path), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)
    shutil.rmtree(path, ignore_errors=True)
    shutil.copytree(template, path, symlinks=True, copy_function=_link_or_copy)
    return path


def _server_socket_ready(server):
    """wineserver works in its own directory and listens on the "socket" there."""
    cwd = os.path.join("/proc", str(server.pid), "cwd")
    try:
        return "/server-" in os.readlink(cwd) and os.path.exists(os.path.join(cwd, "socket"))
    except OSError:
        return False


def _start_prefix_server_once(processes, label, prefix_path, timeout):
    env = wine_env(prefix_path)

    def kill_prefix():
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)

    server = processes.start(label + "-wineserver", ["wineserver", "-f", "-p"], env=env, stopper=kill_prefix)
    try:
        wait_until(lambda: _server_socket_ready(server) or not server.running(), timeout,
                   "the wineserver of " + prefix_path)
        if not server.running():
            raise RuntimeError("wineserver did not start for %s (see %s)" % (prefix_path, server.log_path))
    except (RuntimeError, TimedOut):
        processes.stop(server)
        raise
    return server


def start_prefix_server(processes, label, prefix_path, timeout=30.0):
    return retry_once("starting the wineserver of " + prefix_path,
                      lambda: _start_prefix_server_once(processes, label, prefix_path, timeout))
