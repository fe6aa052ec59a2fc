"""The set-up of one run: a relay on the program's fixed port and two machines
(host and viewer), each with its own display, prefix and Lumavane window.
Everything started is stopped again when the run ends, however it ends."""

import os
import shutil

from driver.prefix import ensure_template
from driver.processes import ProcessSet
from driver.relay import start_relay
from driver.report import Report
from driver.side import Side


class Run:
    def __init__(self, output_dir, program_exe, probe_exe, relay_binary, template):
        self.dir = os.path.abspath(output_dir)
        self.program_exe = program_exe
        self.probe_exe = probe_exe
        self.relay_binary = relay_binary
        self.template = template
        self.processes = None
        self.host = None
        self.viewer = None
        self.report = None
        self.relay = None

    def __enter__(self):
        for stale in ("screens", "logs", "references"):
            shutil.rmtree(os.path.join(self.dir, stale), ignore_errors=True)
        os.makedirs(self.dir, exist_ok=True)
        self.processes = ProcessSet(os.path.join(self.dir, "logs"))
        return self

    def __exit__(self, *exc):
        return self.processes.__exit__(*exc)

    def start(self):
        if not os.path.isfile(self.relay_binary):
            raise RuntimeError("no relay at %s: build the native preset first" % self.relay_binary)
        template = ensure_template(self.template)
        self.relay = start_relay(self.processes, self.relay_binary)
        self.host = Side("host", self.dir, self.processes, template, self.probe_exe, self.program_exe)
        self.viewer = Side("viewer", self.dir, self.processes, template, self.probe_exe, self.program_exe,
                           self.host.references)
        self.report = Report(os.path.join(self.dir, "screens"), [self.host, self.viewer])
        self.host.start_program()
        self.viewer.start_program()

    def step(self, name):
        self.report.step(name)
