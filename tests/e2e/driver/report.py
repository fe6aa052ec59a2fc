"""The record of a run: each step with the screen and status sentence each
side shows at that moment, the screenshots taken then, and measured times."""

import os
import time

from driver.screens import client_area, locate_client, read_status, viewer_picture_state


# The step table's name column: as wide as the longest step name of the scenarios; a longer name
# pushes its row's states right, still two spaces away.
STEP_NAME_WIDTH = 32


def step_line(index, seconds, name, sides):
    """One row of the step table: number, time since the start, step name, what each side shows."""
    return "%2d  %6.1f s  %s  %s" % (index, seconds, name.ljust(STEP_NAME_WIDTH), sides)


def shots_line(index, name, shots):
    """One row of the summary's list of screenshots."""
    return "  %2d  %s  %s" % (index, name.ljust(STEP_NAME_WIDTH), shots)


class SideState:
    def __init__(self, screen, status, shot_path):
        self.screen = screen
        self.status = status
        self.shot_path = shot_path

    def text(self):
        if self.screen is None:
            return "no window"
        return "%s %s" % (self.screen, '"%s"' % self.status if self.status is not None else "(status unread)")


class Report:
    def __init__(self, directory, sides):
        self.directory = directory
        self.sides = sides
        self.steps = []
        self.figures = []
        self.started = time.monotonic()
        os.makedirs(directory, exist_ok=True)

    def _side_state(self, side, prefix):
        path = os.path.join(self.directory, "%s-%s.png" % (prefix, side.label))
        shot = side.capture()
        shot.save_png(path)
        info = side.probe.window("Lumavane")
        if info is None or side.last is None:
            return SideState(None, None, path)
        layout = side.last.layout
        client = client_area(shot, info, locate_client(shot, info, layout, side.references))
        status = read_status(client, layout, side.references)
        screen = layout.name
        if screen == "Viewing" and client is not None:
            screen += " (%s)" % viewer_picture_state(client, side.references)
        return SideState(screen, status, path)

    def step(self, name):
        index = len(self.steps) + 1
        prefix = "%02d-%s" % (index, name.replace(" ", "-"))
        states = [self._side_state(side, prefix) for side in self.sides]
        self.steps.append((index, name, time.monotonic() - self.started, states))
        sides = "  ".join("%s: %s" % (s.label, st.text()) for s, st in zip(self.sides, states))
        print(step_line(index, self.steps[-1][2], name, sides), flush=True)

    def figure(self, name, value, unit="s"):
        """A measured figure; shown with two decimals and unit (seconds unless given)."""
        text = "%.2f %s" % (value, unit) if isinstance(value, float) else "%s %s" % (value, unit)
        self.figures.append((name, text.strip()))
        print("    %s: %s" % (name, text.strip()), flush=True)

    def summary(self):
        """What the steps printed as they went, and the screenshots, for the end of the run."""
        lines = ["%s: %s" % f for f in self.figures]
        lines.append("Screenshots of each step (host, viewer) in %s:" % self.directory)
        for index, name, _, states in self.steps:
            lines.append(shots_line(index, name, "  ".join(os.path.basename(st.shot_path) for st in states)))
        return "\n".join(lines)
