#!/usr/bin/env python3
"""Prints where a CTest run's time went, from its log (Testing/Temporary/LastTest.log).

For each CTest test: its wall time; inside the suites that report their own parts,
the slowest of them: the files of a Vitest run (the browser and unit suites) and
the cases of a GoogleTest program (the real-window sessions, the back-end tests).

Usage: scripts/test-times.py <build folder> [<how many parts to list>]
       scripts/test-times.py <build folder> --write-costs <file>
The second form writes each browser test file's wall and CPU seconds as JSON,
the table the browser suite orders its files by (web/browser-tests/file-costs.json).
"""

import json
import re
import sys
from pathlib import Path

ANSI = re.compile(r"\x1b\[[0-9;]*m")
TEST_START = re.compile(r"^\d+/\d+ Test: (\S+)$")
TEST_TIME = re.compile(r"^Test time = +([0-9.]+) sec$")
# " ✓ browser-tests/map.test.ts (18 tests) 61234ms" (✓, ❯ or × before a file)
VITEST_FILE = re.compile(r"^ [✓❯×↓] (\S+\.test\.ts) \(\d+ tests?(?: \| [^)]*)?\) (\d+)ms")
# "[file cost] browser-tests/map.test.ts: wall 61.2 s, cpu 98.4 s" (the browser suite's own line)
FILE_COST = re.compile(r"^\[file cost\] (\S+): wall ([0-9.]+) s, cpu ([0-9.]+) s$")
# "[       OK ] Suite.Case (1234 ms)" or "[  FAILED  ] Suite.Case (1234 ms)"
GTEST_CASE = re.compile(r"^\[ +(?:OK|FAILED) +\] (\S+) \((\d+) ms\)$")
GTEST_RUN = re.compile(r"^\[ RUN +\] (\S+)$")
GTEST_END = re.compile(r"^\[ +(?:OK|FAILED|SKIPPED) +\] (\S+)")
# "path/file.cpp:123: Failure" (a GoogleTest assertion)
GTEST_FAILURE = re.compile(r"^\S+:\d+: Failure$")
# " FAIL  browser-tests/map.test.ts > group > case" (Vitest's failed-test heading)
VITEST_FAIL = re.compile(r"^ FAIL +(.+)$")
# How many lines each failure may take in the summary: the command's output is
# often read from its end only, where this summary stands.
LINES_PER_FAILURE = 4


def read(log: Path) -> tuple[list[tuple[str, float]], list[tuple[float, str, str]], list[tuple[float, float, str]]]:
    tests: list[tuple[str, float]] = []
    parts: list[tuple[float, str, str]] = []
    costs: list[tuple[float, float, str]] = []
    current = ""
    for raw in log.read_text(encoding="utf-8", errors="replace").splitlines():
        line = ANSI.sub("", raw)
        if match := TEST_START.match(line):
            current = match.group(1)
        elif match := TEST_TIME.match(line):
            tests.append((current, float(match.group(1))))
        elif match := VITEST_FILE.match(line):
            parts.append((int(match.group(2)) / 1000, current, match.group(1)))
        elif match := GTEST_CASE.match(line):
            parts.append((int(match.group(2)) / 1000, current, match.group(1)))
        elif match := FILE_COST.match(line):
            costs.append((float(match.group(3)), float(match.group(2)), f"{current:<16} {match.group(1)}"))
    return tests, parts, costs


def failures(log: Path) -> list[str]:
    """A short account of each failed test: its failed cases and their first lines,
    and for a test stopped by its time limit, the case that was still running."""
    lines: list[str] = []
    block: list[str] = []
    name = ""
    for raw in log.read_text(encoding="utf-8", errors="replace").splitlines():
        line = ANSI.sub("", raw).rstrip()
        if match := TEST_START.match(line):
            name, block = match.group(1), []
        elif line == "Test Failed.":
            lines.append(f"{name}:")
            lines.extend(f"    {entry}" for entry in failed_cases(block))
        else:
            block.append(line)
    return lines


def failed_cases(block: list[str]) -> list[str]:
    cases: list[str] = []
    running: str | None = None
    detail: list[str] = []
    for index, line in enumerate(block):
        if match := GTEST_RUN.match(line):
            running, detail = match.group(1), []
        elif match := GTEST_END.match(line):
            if line.startswith("[  FAILED  ]") and running == match.group(1):
                # A hung real-window session's watcher names where each process
                # stood; a crashed program's run names where it crashed.
                hangs = [text for text in detail[LINES_PER_FAILURE:] if text.startswith(("hang: ", "crash: "))]
                cases.append(f"{running}: " + " | ".join(detail[:LINES_PER_FAILURE] + hangs))
            running = None
        elif running and (detail or GTEST_FAILURE.match(line)):
            if line.strip():
                detail.append(line.strip()[:200])
        elif match := VITEST_FAIL.match(line):
            following = [text.strip()[:200] for text in block[index + 1 : index + 12] if text.strip()]
            cases.append(match.group(1)[:200] + ": " + " | ".join(following[: LINES_PER_FAILURE - 1]))
    if running:
        cases.append(f"{running}: still running when the test ended")
    if cases:
        return cases
    # No case named: the test's own last words (a type check, a crash, a set-up error).
    output = block[block.index("Output:") + 1 :] if "Output:" in block else block
    said = [line.strip()[:200] for line in output if line.strip() and not line.startswith(("Test time", "----", "<end of output>"))]
    return ["(no failed case named) " + " | ".join(said[-LINES_PER_FAILURE:])]


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    log = Path(sys.argv[1]) / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        print(f"{log} is missing: no CTest run to report", file=sys.stderr)
        return 0
    tests, parts, costs = read(log)
    if len(sys.argv) > 3 and sys.argv[2] == "--write-costs":
        table = {name.split()[-1]: {"wall": wall, "cpu": cpu} for cpu, wall, name in sorted(costs, key=lambda cost: cost[2].split()[-1])}
        Path(sys.argv[3]).write_text(json.dumps(table, indent=2) + "\n", encoding="utf-8")
        print(f"wrote the costs of {len(table)} files to {sys.argv[3]}")
        return 0
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    print(f"CTest tests by wall time ({log.parent.parent.parent}):")
    for name, seconds in sorted(tests, key=lambda test: -test[1]):
        print(f"  {seconds:8.1f} s  {name}")
    if parts:
        print(f"The {min(count, len(parts))} slowest files and cases inside them:")
        for seconds, test, name in sorted(parts, reverse=True)[:count]:
            print(f"  {seconds:8.1f} s  {test:<16} {name}")
    if costs:
        total = sum(cost[0] for cost in costs)
        print(f"Browser test files by CPU time (all {len(costs)}: {total / 60:.1f} CPU-minutes):")
        for cpu, wall, name in sorted(costs, reverse=True)[:count]:
            print(f"  cpu {cpu:7.1f} s  wall {wall:7.1f} s  {name}")
    if failed := failures(log):
        print("Failed tests and their failed cases:")
        for line in failed:
            print(f"  {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
