#!/usr/bin/env python3
"""Lists every test a CTest run skipped, and why.

CTest runs most GoogleTest programs in batches (one process for up to 20
tests of one suite), and a batch reports Passed when one of its tests
passed, so a single skipped test inside a batch does not show in CTest's
summary. This reads the run's full log (Testing/Temporary/LastTest.log, or
the copies scripts/test.sh keeps of it) for each skipped GoogleTest test and
the reason it gave, and CTest's own console output for the tests CTest
reports as not run or skipped as a whole (a skip return code, a batch whose
tests all skipped).

    list-skips.py --log LASTTEST.log [--log ...] [--console CTEST_OUTPUT ...]

Prints "Skipped tests: none" or "Skipped tests (N):" and one line per test,
"  <test>: <reason>". Exits 0: a skip is reported, not failed.
"""
import argparse
import re
import sys

GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
GTEST_RUN = re.compile(r"^\[ RUN      \] (\S+)$")
SKIP_MARK = re.compile(r":\d+: Skipped$")
CTEST_TEST = re.compile(r"^\d+/\d+ Test: (.+)$")
DID_NOT_RUN = re.compile(r"^\s*\d+ - (.+) \((Skipped|Not Run|Disabled)\)$")


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except OSError as e:
        print(f"list-skips: cannot read {path}: {e.strerror}", file=sys.stderr)
        return []


def sections(lines):
    """Splits a LastTest.log into (ctest test name, output lines)."""
    name, body = None, []
    for line in lines:
        m = CTEST_TEST.match(line)
        if m:
            if name is not None:
                yield name, body
            name, body = m.group(1), []
        elif name is not None:
            body.append(line)
    if name is not None:
        yield name, body


def gtest_skips(body):
    """Yields (test, reason) for every GoogleTest skip in one test's output."""
    reason, in_reason = [], False
    for line in body:
        if GTEST_RUN.match(line):
            reason, in_reason = [], False
        elif SKIP_MARK.search(line):
            reason, in_reason = [], True
        elif GTEST_SKIPPED.match(line):
            text = " ".join(r.strip() for r in reason if r.strip())
            yield GTEST_SKIPPED.match(line).group(1), text or "(no reason given)"
            reason, in_reason = [], False
        elif in_reason:
            reason.append(line)


def last_output_line(body):
    out, started = [], False
    for line in body:
        if line.startswith("<end of output>"):
            break
        if started:
            out.append(line)
        elif line == "Output:":
            started = True
    for line in reversed(out):
        if line.strip() and not set(line.strip()) <= set("-"):
            return line.strip()
    return "(no output)"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--log", action="append", default=[], help="a LastTest.log of the run")
    ap.add_argument("--console", action="append", default=[], help="CTest's console output")
    args = ap.parse_args(argv[1:])
    found, seen = [], set()

    def add(test, why):
        if (test, why) not in seen:
            seen.add((test, why))
            found.append((test, why))

    bodies = {}
    with_gtest_skips = set()
    for path in args.log:
        for name, body in sections(read_lines(path)):
            bodies[name] = body
            for test, why in gtest_skips(body):
                with_gtest_skips.add(name)
                add(test, why)
    for path in args.console:
        for line in read_lines(path):
            m = DID_NOT_RUN.match(line)
            if m and m.group(1) not in with_gtest_skips:
                name = m.group(1)
                add(name, f"{m.group(2)} by CTest: " + last_output_line(bodies.get(name, [])))
    if not found:
        print("Skipped tests: none")
    else:
        print(f"Skipped tests ({len(found)}):")
        for test, why in found:
            print(f"  {test}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
