#!/usr/bin/python3
"""Checks the committed travel-time tables.

Usage:
  check.py regenerate --source DIR --data DIR   regenerate all, compare bytes
  check.py validate --source DIR --data DIR     independent checks

DIR of --data is the reference travel-time folder (models, published tables
and reference outputs). Without it every check reports that it skipped and
exits with 77.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import filecmp
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest
from multiprocessing import Pool

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import generate  # noqa: E402
import taup  # noqa: E402

SKIPPED = 77
OUTPUTS = generate.GRID_PATHS + (generate.IASP91_TABLE_PATH, generate.JMA2001_TABLE_PATH,
           generate.DISTANT_TABLE_PATH) + generate.COEFFICIENTS_PATHS

SOURCE = None
DATA = None


def read_rows(path):
    """The JMA row form as {(depth, distance): (P, S)}."""
    table = {}
    with open(path, encoding="ascii") as handle:
        for line in handle:
            fields = line.split()
            if fields[0] == "P":
                p, s, depth, distance = float(fields[1]), float(fields[3]), int(fields[4]), int(fields[5])
            else:
                p, s, depth, distance = float(fields[0]), float(fields[1]), int(fields[2]), int(fields[3])
            table[(depth, distance)] = (p, s)
    return table


def vertical_integral(depths, speeds, source_depth):
    """The time straight up from a source: the integral of dz / v, v linear in depth."""
    total = 0.0
    for i in range(len(depths) - 1):
        z0, z1 = depths[i], min(depths[i + 1], source_depth)
        if z1 <= z0:
            continue
        v0 = speeds[i]
        v1 = speeds[i] + (speeds[i + 1] - speeds[i]) * (z1 - z0) / (depths[i + 1] - z0)
        total += (z1 - z0) / v0 if abs(v1 - v0) < 1e-12 else (z1 - z0) * math.log(v1 / v0) / (v1 - v0)
    return total


def parse_taup_output(path):
    """(distance, depth, phase) -> first time listed, from a TauP text table."""
    times = {}
    with open(path, encoding="ascii") as handle:
        for line in handle:
            fields = line.split()
            if len(fields) >= 4 and re.fullmatch(r"[\d.]+", fields[0]) and re.fullmatch(r"[\d.]+", fields[1]):
                key = (float(fields[0]), float(fields[1]), fields[2])
                times.setdefault(key, float(fields[3]))
    return times


def parse_ak135(path):
    """{(depth, distance): seconds} from one published ak135 table."""
    with open(path, encoding="utf-8") as handle:
        lines = [line.split() for line in handle if line.strip()]
    header = next(i for i, f in enumerate(lines) if f and f[0] in ("∆", "Δ"))
    depths = [float(d) for d in lines[header][1:]]
    table = {}
    i = header + 2
    while i < len(lines):
        fields = lines[i]
        distance = float(fields[0])
        values = fields[1:]
        for j, depth in enumerate(depths):
            if 2 * j + 1 < len(values):
                table[(depth, distance)] = 60 * float(values[2 * j]) + float(values[2 * j + 1])
        i += 2
    return table


def _ak135_column(job):
    wave, depth, distances = job
    depth_km, vp, vs = taup.read_model(os.path.join(DATA, "models", "ak135.tvel"))
    model = taup.Model(depth_km, vp, vs, wave, node_depths=[depth], max_depth=2891.5)
    return taup.first_arrivals(model, depth, distances)


def _data_or_skip(case):
    if DATA is None or not os.path.isdir(DATA):
        case.skipTest(f"reference travel-time data not found at {DATA}")


def committed(relative):
    return os.path.join(SOURCE, relative)


class Regeneration(unittest.TestCase):
    def test_generator_reproduces_every_committed_table_byte_for_byte(self):
        _data_or_skip(self)
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(HERE, "generate.py"),
                            "--models", os.path.join(DATA, "models"), "--out", out],
                           check=True, env=taup.heap_for_reuse_environment())
            for relative in OUTPUTS:
                with self.subTest(output=relative):
                    self.assertTrue(filecmp.cmp(os.path.join(out, relative), committed(relative),
                                                shallow=False), f"{relative} differs")


class Validation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(committed(generate.GRID_PATH), "rb") as handle:
            cls.grid_bytes = handle.read()
        cls.grid = json.loads(cls.grid_bytes)
        with open(committed(generate.IASP91_TABLE_PATH), encoding="ascii") as handle:
            cls.iasp91 = json.load(handle)
        cls.jma = read_rows(committed(generate.JMA2001_TABLE_PATH))
        cls.distant = read_rows(committed(generate.DISTANT_TABLE_PATH))
        with open(committed(generate.COEFFICIENTS_PATHS[0]), encoding="ascii") as handle:
            cls.coefficient_text = handle.read()

    def grid_time(self, wave, depth, distance):
        row = self.grid["depthsKm"].index(depth)
        column = self.grid["distancesDegrees"].index(distance)
        return self.grid["seconds" if wave == "P" else "sSeconds"][row][column]

    def test_grid_layout(self):
        self.assertTrue(self.grid_bytes.endswith(b"}\r\n"))
        self.assertEqual(list(self.grid), [
            "schemaVersion", "id", "earthRadiusKm", "generator", "generatorSha256",
            "obspyVersion", "phaseNames", "description", "references", "depthsKm",
            "distancesDegrees", "seconds", "sSeconds"])
        self.assertIsNone(self.grid["obspyVersion"])
        self.assertRegex(self.grid["generatorSha256"], "^[0-9a-f]{64}$")
        for key in ("seconds", "sSeconds"):
            self.assertEqual(len(self.grid[key]), 25)
            self.assertTrue(all(len(row) == 461 for row in self.grid[key]))
            self.assertEqual(self.grid[key][0][0], 0)
            for row in self.grid[key]:
                self.assertTrue(all(v is not None and round(v, 4) == v for v in row))
                # Every row is non-decreasing in distance.
                self.assertTrue(all(b >= a for a, b in zip(row, row[1:])))

    def test_grid_matches_java_taup_first_arrivals(self):
        _data_or_skip(self)
        reference = parse_taup_output(os.path.join(DATA, "iasp91_reference", "java_taup",
                                                   "java_tauptime_testoutput"))
        reference.update(parse_taup_output(os.path.join(
            DATA, "iasp91_reference", "java_taup", "taup_time_-h_10_-ph_ttall_-deg_35")))
        cases = [(0.0, 45.0), (0.0, 90.0), (100.0, 45.0), (100.0, 90.0), (10.0, 35.0)]
        for depth, distance in cases:
            for wave in "PS":
                with self.subTest(depth=depth, distance=distance, wave=wave):
                    expected = reference[(distance, depth, wave)]
                    self.assertAlmostEqual(self.grid_time(wave, depth, distance), expected, delta=0.05)
        # The wider tables hold the first arrival of any P-type or S-type phase.
        families = {"p": ("p", "P", "Pn", "Pdiff", "PKP", "PKIKP"),
                    "s": ("s", "S", "Sn", "Sdiff", "SKS", "SKIKS")}
        table = self.iasp91
        for depth, distance in cases + [(0.0, 160.0), (100.0, 160.0), (0.0, 180.0), (100.0, 180.0)]:
            for key, phases in families.items():
                with self.subTest(depth=depth, distance=distance, family=key):
                    expected = min(reference[(distance, depth, phase)] for phase in phases
                                   if (distance, depth, phase) in reference)
                    row = table["depthsKm"].index(depth)
                    column = table["anglesDegrees"].index(distance)
                    self.assertAlmostEqual(table[key][row][column], expected, delta=0.05)

    def test_ak135_tables_are_reproduced_from_the_ak135_model(self):
        _data_or_skip(self)
        jobs, references = [], []
        for wave in "PS":
            published = {}
            for part in ("shallow", "deep"):
                published.update(parse_ak135(os.path.join(
                    DATA, "ak135_reference", f"ak135_{wave}_{part}.txt")))
            for depth in sorted({d for d, _ in published}):
                distances = sorted(x for d, x in published if d == depth and x <= 100.0)
                jobs.append((wave, depth, distances))
                references.append([published[(depth, x)] for x in distances])
        with Pool(2) as pool:
            columns = pool.map(_ak135_column, jobs, chunksize=1)
        worst = 0.0
        for (wave, depth, distances), ours, published in zip(jobs, columns, references):
            for distance, mine, theirs in zip(distances, ours, published):
                # Beyond the grazing ray the published time is diffracted.
                if math.isfinite(mine):
                    worst = max(worst, abs(mine - theirs))
                    with self.subTest(wave=wave, depth=depth, distance=distance):
                        self.assertAlmostEqual(mine, theirs, delta=0.1)
        print(f"ak135: largest difference {worst:.3f} s", file=sys.stderr)

    def test_distance_zero_is_the_vertical_integral(self):
        _data_or_skip(self)
        iasp = taup.read_model(os.path.join(DATA, "models", "iasp91.tvel"))
        jb = taup.read_model(os.path.join(DATA, "models", "jb.nd"))
        jma = generate.read_jma2001_model(os.path.join(HERE, "jma2001_model.txt"))

        for wave, column in (("P", 1), ("S", 2)):
            key = "seconds" if wave == "P" else "sSeconds"
            z, vp, vs = iasp
            speeds = vp if wave == "P" else vs
            for i, depth in enumerate(self.grid["depthsKm"]):
                with self.subTest(table="grid", wave=wave, depth=depth):
                    self.assertAlmostEqual(self.grid[key][i][0], vertical_integral(z, speeds, depth),
                                           delta=0.001)
            for i, depth in enumerate(self.iasp91["depthsKm"]):
                with self.subTest(table="iasp91", wave=wave, depth=depth):
                    self.assertAlmostEqual(self.iasp91[wave.lower()][i][0],
                                           vertical_integral(z, speeds, depth), delta=0.001)
            for name, model, table, distance in (("jma2001", jma, self.jma, 0),
                                                 ("distant", jb, self.distant, None)):
                z, vp, vs = model
                speeds = vp if wave == "P" else vs
                for (depth, x), times in table.items():
                    if distance is None or x != distance:
                        continue
                    with self.subTest(table=name, wave=wave, depth=depth):
                        self.assertAlmostEqual(times[column - 1], vertical_integral(z, speeds, depth),
                                               delta=0.001)

    def test_pkikp_at_the_antipode_is_the_diametral_integral(self):
        _data_or_skip(self)
        z, vp, _ = taup.read_model(os.path.join(DATA, "models", "iasp91.tvel"))
        diametral = 2 * vertical_integral(z, vp, 6371.0)
        self.assertAlmostEqual(self.iasp91["p"][0][-1], diametral, delta=0.01)
        self.assertEqual(self.iasp91["anglesDegrees"][-1], 180.0)

    def test_jma2001_matches_the_published_table(self):
        _data_or_skip(self)
        published = read_rows(os.path.join(DATA, "jma2001", "tjma2001"))
        self.assertEqual(set(published), set(self.jma))
        worst_p = max(abs(self.jma[k][0] - published[k][0]) for k in published)
        worst_s = max(abs(self.jma[k][1] - published[k][1]) for k in published)
        print(f"jma2001: largest difference P {worst_p:.3f} s, S {worst_s:.3f} s", file=sys.stderr)
        self.assertLessEqual(worst_p, 0.05)
        self.assertLessEqual(worst_s, 0.1)

    def test_distant_table_continues_the_jma2001_table(self):
        far_depths, far_distances = generate.distant_axes()
        jma_depths, _ = generate.jma2001_axes()
        for depth in far_depths:
            for wave in (0, 1):
                upper = min(d for d in jma_depths if d >= depth)
                lower = max(d for d in jma_depths if d <= depth)
                a, b = self.jma[(lower, 2000)][wave], self.jma[(upper, 2000)][wave]
                start = a if upper == lower else a + (b - a) * (depth - lower) / (upper - lower)
                curve = [start] + [self.distant[(depth, x)][wave] for x in far_distances]
                with self.subTest(depth=depth, wave=wave):
                    self.assertTrue(all(b > a for a, b in zip(curve, curve[1:])))

    def coefficients(self):
        tokens = re.findall(r"-?[0-9][0-9.e-]*", self.coefficient_text)
        return tokens, [float(t) for t in tokens]

    def test_coefficient_text_keeps_the_published_rows_and_ranges(self):
        import coefficients
        tokens, values = self.coefficients()
        self.assertEqual(len(values), 1704)
        for row, published in coefficients.PUBLISHED_ROWS.items():
            with self.subTest(row=row):
                self.assertEqual(tokens[6 * row:6 * row + 6],
                                 [coefficients.number_text(v) for v in published])
        self.assertEqual(tokens[6 * 39], "7.6006871")
        self.assertEqual(min(values), -0.0013484258)
        self.assertEqual(max(values), 7.6006871)
        for block, (low, high) in enumerate(coefficients.C1_RANGE):
            c1 = values[6 * 71 * block:6 * 71 * (block + 1):6]
            self.assertEqual((min(c1), max(c1)), (low, high))
        self.assertNotIn("e-0", self.coefficient_text)
        self.assertNotIn("e+", self.coefficient_text)
        lines = self.coefficient_text.split("\n")
        self.assertEqual((lines[0], lines[-2], lines[-1]), ("[", "]", ""))
        self.assertTrue(all(line.startswith("  ") and line.count(", ") + 1 in (6, 7)
                            for line in lines[1:-3]))

    def test_polynomial_examples(self):
        _, c = self.coefficients()

        def poly(row, x):
            return sum(c[6 * row + k] * math.exp((k + 1) * math.log(x)) for k in range(6))

        self.assertEqual(round(poly(142, 100.0), 2), 17.63)
        self.assertEqual(round(poly(0, 17.63), 2), 98.71)
        self.assertEqual(round(poly(3, 5.0), 2), 29.93)
        self.assertEqual(round(poly(248, 300.0), 2), 67.41)
        self.assertEqual(round(poly(106, 67.41), 1), 299.6)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=("regenerate", "validate"))
    parser.add_argument("--source", required=True)
    parser.add_argument("--data", required=True)
    args = parser.parse_args()
    global SOURCE, DATA
    SOURCE, DATA = os.path.abspath(args.source), os.path.abspath(args.data)
    taup.keep_heap_for_reuse()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(
        Regeneration if args.mode == "regenerate" else Validation)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped and len(result.skipped) == result.testsRun:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
