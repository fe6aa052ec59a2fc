#!/usr/bin/python3
"""Two HAProxy machines with keepalived holding one address (bench/cluster/balancers.py
builds them from network namespaces, with deploy/haproxy/keepalived.conf and
lumavane.cfg), three relays behind them. The machine that holds the address loses its
HAProxy (killed) or its link (cut): the other must take the address over so that new
rooms pair through it again, the sessions through the lost machine must end (at once
when HAProxy is killed; at the next bytes their programs send once the address has
moved, when the link is cut), and the sessions through the other machine must go on.
Needs root (network namespaces), keepalived, haproxy, socat; skipped otherwise.
Usage: keepalived_failover_test.py RELAY_BINARY SOURCE_DIR"""

import os
import shutil
import sys
import tempfile
import time
import unittest

SOURCE = sys.argv[2] if len(sys.argv) > 2 else ""
sys.path.insert(0, os.path.join(SOURCE, "bench", "cluster"))
import balancers as b  # noqa: E402
import cluster as c  # noqa: E402

RELAY = sys.argv[1] if len(sys.argv) > 1 else ""
# keepalived's advert_int 1 s: three missed adverts and the other machine's skew, then
# the users' retransmissions (1, 3, 7 s after a lost SYN) reach it.
NEW_ROOMS_WITHIN = 12


class KeepalivedFailoverTest(unittest.TestCase):
    def setUp(self):
        missing = [tool for tool, path in (("haproxy", c.find_haproxy()), ("keepalived", b.find_keepalived()),
                                           ("socat", shutil.which("socat")), ("nsenter", shutil.which("nsenter")))
                   if not path]
        if missing:
            self.skipTest("%s not installed (scripts/install-deps.sh installs them)" % ", ".join(missing))
        if os.environ.get("LUMAVANE_IN_NAMESPACE") != "1":
            self.skipTest("needs root in a network namespace of its own")
        self.cluster = c.Cluster(work=tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.cluster.work, True)
        self.addCleanup(b.remove_network)
        self.addCleanup(c.stop, self.cluster)
        relays = b.start_relays(self.cluster, RELAY)
        self.pair = b.Pair()
        self.addCleanup(b.stop_pair, self.cluster, self.pair)
        b.start_pair(self.cluster, c.find_haproxy(), b.find_keepalived(), relays, self.pair)

    def expect_failover(self, how, lose):
        lost = b.holder(self.pair)
        other = next(m for m in self.pair.machines if m is not lost)
        through_lost = b.open_pairs(b.SHARED_ADDRESS, 5)
        through_other = b.open_pairs(other.address, 5, first_user=20)
        self.addCleanup(b.close_pairs, through_lost + through_other)
        for n, ends in enumerate(through_lost + through_other):
            self.assertTrue(b.carries_bytes(ends), "pair %d carries nothing before the %s" % (n, how))

        start = time.monotonic()
        lose(lost)
        figures = b.watch_failover(self.pair, lost, through_lost, start, NEW_ROOMS_WITHIN)
        print("%s: %s" % (how, b.show_figures(figures)))
        self.assertIsNotNone(figures["moved"], "the address did not move to %s within %d s of the %s: %s" % (
            other.name, NEW_ROOMS_WITHIN, how, b.machine_logs(self.cluster)))
        self.assertIsNotNone(figures["pairing again"], "new rooms did not pair through %s again after the %s" % (
            b.SHARED_ADDRESS, how))
        # Rooms sent once the address had moved all paired.
        self.assertLess(figures["pairing again"], figures["moved"] + 0.5)
        self.assertIsNotNone(figures["sessions ended"], "a session through the lost machine went on")
        for n, ends in enumerate(through_other):
            self.assertTrue(b.carries_bytes(ends), "pair %d through %s stopped with the %s" % (n, other.name, how))
        return figures

    def test_killing_the_active_haproxy_moves_the_address(self):
        figures = self.expect_failover("killed HAProxy", lambda machine: machine.haproxy.process.kill())
        # The kernel closed its connections: nobody waited for their program's own time-out.
        self.assertLess(figures["sessions ended"], 1.0)

    def test_cutting_the_active_machines_link_moves_the_address(self):
        self.expect_failover("cut link", b.cut_link)


if __name__ == "__main__":
    c.run_unit_tests(__file__)
