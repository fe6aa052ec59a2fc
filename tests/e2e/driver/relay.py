"""The relay server of a run. The program's relay endpoint is fixed at
localhost:21127, so a run that finds the port taken stops at once instead of
talking to somebody else's relay."""

from driver.processes import wait_until

RELAY_PORT = 21127


def _listening_ports():
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 3 and fields[3] == "0A":  # TCP_LISTEN
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def port_listening(port):
    return port in _listening_ports()


def start_relay(processes, binary, port=RELAY_PORT, timeout=15.0):
    if port_listening(port):
        raise RuntimeError("port %d is already taken: another relay or test run is using it" % port)
    # No draining on SIGTERM: the run stops its relay only after both programs have gone.
    relay = processes.start("relay", [binary, "--listen", "127.0.0.1:%d" % port, "--drain-seconds", "0"])
    wait_until(lambda: port_listening(port) or not relay.running(), timeout,
               "the relay to listen on %d" % port)
    if not relay.running():
        raise RuntimeError("the relay exited with %s (see %s)" % (relay.popen.returncode, relay.log_path))
    return relay
