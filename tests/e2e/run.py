#!/usr/bin/python3
"""Runs Lumavane sessions between two real windows through the real relay.

  run.py --scenario NAME [--scenario NAME ...]   end-to-end tests (exit 1 on a failure)
  run.py --demo                                   the demo: one whole session, with a report

Everything the run starts is stopped when it ends, also on Ctrl+C or SIGTERM."""

import argparse
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from driver.processes import Interrupted, ignore_stop_signals, raise_on_stop_signals  # noqa: E402
from driver.scenarios import SCENARIOS, demo  # noqa: E402
from driver.session import Run  # noqa: E402
from driver.side import StepFailed  # noqa: E402


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="Lumavane.exe")
    parser.add_argument("--probe", required=True, help="lumavane-probe.exe")
    parser.add_argument("--relay", required=True, help="the lumavane-relay binary")
    parser.add_argument("--output", required=True, help="directory for prefixes, logs and screenshots")
    parser.add_argument("--template", help="template Wine prefix (LUMAVANE_WINE_TEMPLATE wins when set)")
    parser.add_argument("--scenario", action="append", choices=sorted(SCENARIOS), default=[])
    parser.add_argument("--demo", action="store_true")
    args = parser.parse_args(argv)
    if not args.scenario and not args.demo:
        parser.error("give --demo or at least one --scenario")
    return args


def template_path(args):
    given = os.environ.get("LUMAVANE_WINE_TEMPLATE")
    if given and os.path.isfile(os.path.join(given, "system.reg")):
        return given
    return args.template or os.path.join(args.output, "wine-template")


def run_one(args, name, scenario, output_dir):
    print("== %s" % name, flush=True)
    paths = [os.path.abspath(p) for p in (args.program, args.probe, args.relay, template_path(args))]
    with Run(output_dir, *paths) as run:
        try:
            run.start()
            scenario(run)
            return True
        except Exception as e:  # any failure ends this scenario; a stop signal ends the run
            print("FAILED: %s" % e, flush=True)
            if not isinstance(e, StepFailed):
                traceback.print_exc()
            return False
        finally:
            ignore_stop_signals()
            if run.report is not None:
                print(run.report.summary(), flush=True)


def main(argv):
    args = parse_arguments(argv)
    raise_on_stop_signals()
    jobs = [("demo", demo, args.output)] if args.demo else [
        (name, SCENARIOS[name], os.path.join(args.output, name) if len(args.scenario) > 1 else args.output)
        for name in args.scenario]
    failed = []
    try:
        for name, scenario, output_dir in jobs:
            raise_on_stop_signals()
            if not run_one(args, name, scenario, output_dir):
                failed.append(name)
    except Interrupted as e:
        print("interrupted (%s): everything started was stopped" % e, flush=True)
        return e.exit_code
    print("FAILED: %s" % ", ".join(failed) if failed else "passed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
