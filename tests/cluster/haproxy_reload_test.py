#!/usr/bin/python3
"""A reload of HAProxy keeps what the admin socket set. HAProxy runs the shipped file in
master-worker mode (-Ws, as Debian's haproxy.service starts it) in front of three real
relays; the reload runs the ExecReload lines of deploy/haproxy/haproxy.service.d/lumavane.conf
as systemd would (its $$ and $CONFIG, $MAINPID, $EXTRAOPTS substituted), the last of
which sends USR2 to the master. A drained and a disabled relay must stay so in the new
worker; a later reload must apply the newer states, and a fresh start (the drop-in's
ExecStartPre) none. Runs in a network namespace of its own.
Usage: haproxy_reload_test.py RELAY_BINARY SOURCE_DIR [HAPROXY_FILE]"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = sys.argv[2] if len(sys.argv) > 2 else ""
sys.path.insert(0, os.path.join(SOURCE, "bench", "cluster"))
import cluster as c  # noqa: E402

RELAY = sys.argv[1] if len(sys.argv) > 1 else ""
CONFIG = sys.argv[3] if len(sys.argv) > 3 else c.HAPROXY_CONFIG
DROP_IN = os.path.join(SOURCE, "deploy", "haproxy", "haproxy.service.d", "lumavane.conf")


def service_lines(key):
    """The drop-in's KEY= lines after the last empty one (which clears the unit's own)."""
    lines = []
    for line in open(DROP_IN).read().splitlines():
        if line.startswith(key + "="):
            value = line[len(key) + 1:]
            lines = [] if not value else lines + [value]
    return lines


def systemd_words(line, variables):
    """The argument list systemd makes of a command line: "$$" is a dollar, a $NAME word
    is the variable split at spaces."""
    words = []
    for word in shlex.split(line.replace("$$", "\0")):
        if word.startswith("$") and word[1:] in variables:
            words += variables[word[1:]].split()
        else:
            words.append(word.replace("\0", "$"))
    return words


def run_service_lines(key, environment, master_pid=0):
    variables = {"CONFIG": CONFIG, "MAINPID": str(master_pid), "EXTRAOPTS": ""}
    for line in service_lines(key):
        result = subprocess.run(systemd_words(line, variables), env=environment, capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError("%s=%s failed: %s%s" % (key, line, result.stdout, result.stderr))


def worker_pid(balancer):
    found = re.search(r"^Pid: (\d+)", c.admin(balancer, "show info"), re.M)
    return int(found.group(1)) if found else 0


class HaproxyReloadTest(unittest.TestCase):
    def setUp(self):
        if not c.find_haproxy() or not shutil.which("socat"):
            self.skipTest("haproxy or socat is not installed (scripts/install-deps.sh installs them)")
        self.cluster = c.Cluster(work=tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.cluster.work, True)
        self.addCleanup(c.stop, self.cluster)
        self.relays = [c.start_relay(self.cluster, RELAY, "relay%d" % i, ["--proxy-protocol", "127.0.0.1"])
                       for i in (1, 2, 3)]

    def start(self):
        balancer = c.start_haproxy(self.cluster, c.find_haproxy(), self.relays, config=CONFIG, options=("-Ws",),
                                   before_start=lambda environment: run_service_lines("ExecStartPre", environment))
        self.addCleanup(self.stop, balancer)
        return balancer

    @staticmethod
    def stop(balancer):
        """The master stops its workers on SIGTERM (killed, it would leave them behind)."""
        if balancer.process.poll() is None:
            balancer.process.terminate()
            balancer.process.wait()

    def reload(self, balancer):
        old = worker_pid(balancer)
        run_service_lines("ExecReload", balancer.environment, balancer.process.pid)
        deadline = time.monotonic() + 15
        while worker_pid(balancer) in (0, old):
            if time.monotonic() > deadline:
                with open(balancer.log_path) as log:
                    self.fail("no new worker after the reload: " + log.read())
            time.sleep(0.05)

    def expect_states(self, balancer, states, when):
        for number, status in enumerate(states, 1):
            self.assertTrue(c.await_status(balancer, number, status, 10), "%s relay%d is %r, not %s" % (
                when, number, c.relay_status(balancer, number), status))

    def test_a_reload_keeps_drained_and_disabled_relays_out_of_the_ring(self):
        balancer = self.start()
        self.expect_states(balancer, ["UP", "UP", "UP"], "at start")
        c.admin(balancer, "set server lumavane_relays/relay2 state drain")
        c.admin(balancer, "set server lumavane_relays/relay3 state maint")
        self.expect_states(balancer, ["UP", "DRAIN", "MAINT"], "before the reload")
        self.reload(balancer)
        self.expect_states(balancer, ["UP", "DRAIN", "MAINT"], "after the reload")

        c.admin(balancer, "set server lumavane_relays/relay3 state ready")
        self.expect_states(balancer, ["UP", "DRAIN", "UP"], "back in service")
        self.reload(balancer)
        self.expect_states(balancer, ["UP", "DRAIN", "UP"], "after a second reload")

        self.stop(balancer)
        restarted = self.start()
        self.expect_states(restarted, ["UP", "UP", "UP"], "after a restart")


if __name__ == "__main__":
    c.run_unit_tests(__file__)
