#!/usr/bin/env python3
"""Which failed tests of a ctest run failed in Wine rather than in the test.

Reads the JUnit file ctest wrote (--output-junit) and prints each failed test
with what it shows. A failure is Wine's, not the test's, when the test printed
nothing at all (Wine never started the program) or when its loader's exit check
failed after the program had finished ("Inconsistency detected by ld.so").
Exits 0 when every failed test is of that kind and there is at least one, 1
otherwise, so that the caller runs such tests once more and nothing else.
"""
import sys
import xml.etree.ElementTree as ElementTree

LOADER_FAILURE = "Inconsistency detected by ld.so"


def failed_cases(path):
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.get("status") in ("fail", "error") or case.find("failure") is not None:
            yield case.get("name"), case.findtext("system-out") or ""


def wine_failure(output):
    if output.strip() == "":
        return "printed nothing: Wine did not start it"
    if LOADER_FAILURE in output and "[  FAILED  ]" not in output:
        return "passed, then Wine's loader failed at exit"
    return None


def main(path):
    failed = list(failed_cases(path))
    all_wine = bool(failed)
    for name, output in failed:
        why = wine_failure(output)
        all_wine = all_wine and why is not None
        print("  %s: %s" % (name, why or "failed in the test"), file=sys.stderr)
    return 0 if all_wine else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
