#!/usr/bin/python3
"""Converts the published map and station sources again and compares the results,
byte for byte, with the committed files.

Every converter is a script beside this one (any `*.py` but this file and
`common.py`) with a function `convert(data_dir, out_root)`: it reads its sources
below `data_dir` (the shared map-data folder) and writes each output at its path
relative to the repository root below `out_root` (for example
`out_root/web/data/nied-stations.json`), returning the list of relative paths it
wrote. A converter whose module sets `NEEDS_DATA = False` reads only installed
packages and runs without the folder; the others are skipped when it is absent,
and the whole check exits 77 (skipped) when nothing is left to run."""

import argparse
import filecmp
import importlib.util
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
NOT_CONVERTERS = {"regenerate.py", "common.py"}


def needs_data(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as source:
        return "\nNEEDS_DATA = False\n" not in source.read()


def converters(with_data=True):
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".py") and name not in NOT_CONVERTERS and (with_data or not needs_data(name)):
            spec = importlib.util.spec_from_file_location(name[:-3], os.path.join(HERE, name))
            module = importlib.util.module_from_spec(spec)
            sys.path.insert(0, HERE)
            spec.loader.exec_module(module)
            yield name, module


def write_all(data_dir, out_root):
    for name, module in converters(os.path.isdir(data_dir)):
        for path in module.convert(data_dir, out_root):
            yield name, path


def check(data_dir):
    failures = 0
    count = 0
    with tempfile.TemporaryDirectory() as fresh:
        for name, path in write_all(data_dir, fresh):
            count += 1
            committed = os.path.join(REPO, path)
            if not os.path.exists(committed):
                print(f"{name}: {path} is not committed")
                failures += 1
            elif not filecmp.cmp(os.path.join(fresh, path), committed, shallow=False):
                print(f"{name}: {path} differs from a fresh conversion")
                failures += 1
    print(f"{count} files converted, {failures} differ")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("mode", choices=["check", "write"])
    parser.add_argument("--data", default=os.path.join(REPO, "..", "shared", "data", "map-data"))
    args = parser.parse_args()
    if not os.path.isdir(args.data):
        if all(needs_data(name) for name in os.listdir(HERE) if name.endswith(".py") and name not in NOT_CONVERTERS):
            print(f"{args.data} is absent: skipped")
            return 77
        print(f"{args.data} is absent: only the converters of installed packages run")
    if args.mode == "write":
        for name, path in write_all(args.data, REPO):
            print(f"{name}: wrote {path}")
        return 0
    return check(args.data)


if __name__ == "__main__":
    sys.exit(main())
