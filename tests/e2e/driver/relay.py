"""The relay server of a run. The program's relay endpoint is fixed at
localhost:21127, so a run that finds the port taken stops at once instead of
talking to somebody else's relay. The relay is up once its log's start line
("event=start ... listen=ADDR:PORT") names the port, as the relay tests and
the relay benchmark read it too."""

import os
import re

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


def started_port(log_path, offset):
    """The port named by the first start line after offset in the relay's log, or None."""
    try:
        with open(log_path, "rb") as log:
            log.seek(offset)
            text = log.read().decode(errors="replace")
    except OSError:
        return None
    for line in text.splitlines(keepends=True):
        if line.endswith("\n") and "event=start" in line:
            found = re.search(r"\blisten=\S*:(\d+)\b", line)
            return int(found.group(1)) if found else None
    return None


def start_relay(processes, binary, port=RELAY_PORT, timeout=15.0):
    if port_listening(port):
        raise RuntimeError("port %d is already taken: another relay or test run is using it" % port)
    # The run's logs are appended to: only what this relay writes counts.
    log_path = os.path.join(processes.log_dir, "relay.log")
    offset = os.path.getsize(log_path) if os.path.exists(log_path) else 0
    # No draining on SIGTERM: the run stops its relay only after both programs have gone.
    relay = processes.start("relay", [binary, "--listen", "127.0.0.1:%d" % port, "--drain-seconds", "0"])
    wait_until(lambda: started_port(log_path, offset) is not None or not relay.running(), timeout,
               "the relay's start line")
    if not relay.running():
        raise RuntimeError("the relay exited with %s (see %s)" % (relay.popen.returncode, relay.log_path))
    if started_port(log_path, offset) != port:
        raise RuntimeError("the relay started on another port than %d (see %s)" % (port, relay.log_path))
    return relay
