#!/usr/bin/python3
"""Generates the program's travel-time tables from layered Earth models.

Usage: generate.py --models DIR --out DIR [--jobs N]

DIR of --models holds iasp91.tvel and jb.nd; the JMA2001 velocity model is
ours and sits beside this script (jma2001_model.txt). Every output is written
below --out at the path it has in the source tree. The run is deterministic:
the same inputs give the same bytes.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import hashlib
import json
import math
import os
from multiprocessing import Pool

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


import taup  # noqa: E402
import coefficients  # noqa: E402

GRID_PATH = "src/alerting/iasp91_direct_ps.json"
# The front end carries the same grid, byte for byte, for its own lookups.
GRID_PATHS = (GRID_PATH, "web/data/iasp91-direct-ps.json")
IASP91_TABLE_PATH = "web/data/iasp91-first-arrivals.json"
JMA2001_TABLE_PATH = "web/data/jma2001-travel-times.txt"
DISTANT_TABLE_PATH = "web/data/jb-distant-travel-times.txt"
COEFFICIENTS_PATHS = ("src/hypocentre/jma2001_coefficients.json",
                      "web/data/jma2001-coefficients.json")

KM_PER_DEGREE = 2 * math.pi * taup.EARTH_RADIUS_KM / 360.0

DIRECT = (taup.MANTLE,)
WHOLE_EARTH = (taup.MANTLE, taup.OUTER_CORE, taup.INNER_CORE)
# Diffracted waves are kept for this many degrees past the grazing ray.
DIFFRACTION_DEG = 60.0


def grid_axes():
    depths = [5.0 * i for i in range(11)] + [75.0, 100.0] + [150.0 + 50.0 * i for i in range(12)]
    distances = [round(0.05 * i, 2) for i in range(101)] + \
        [round(5.0 + 0.25 * i, 2) for i in range(1, 361)]
    return depths, distances


def iasp91_table_axes():
    depths = [0.0, 5.0, 10.0, 15.0, 20.0, 30.0, 40.0, 50.0, 75.0, 100.0, 150.0, 200.0,
              300.0, 400.0, 500.0, 600.0, 700.0, 750.0]
    angles = [round(0.05 * i, 2) for i in range(101)] + \
        [round(5.0 + 0.25 * i, 2) for i in range(1, 101)] + \
        [round(30.0 + 0.5 * i, 1) for i in range(1, 301)]
    return depths, angles


def jma2001_axes():
    depths = list(range(0, 51, 2)) + list(range(55, 201, 5)) + list(range(210, 701, 10))
    distances = list(range(0, 51, 2)) + list(range(55, 201, 5)) + list(range(210, 2001, 10))
    return depths, distances


def distant_axes():
    return list(range(0, 601, 15)), list(range(2100, 10001, 100))


def read_jma2001_model(path):
    rows = []
    with open(path, encoding="ascii") as handle:
        for line in handle:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            rows.append([float(f) for f in fields[:3]])
    table = np.array(rows)
    return table[:, 0], table[:, 1], table[:, 2]


# One model per (name, wave) per worker process, built on first use.
_MODELS = {}
_SPECS = {}


def _model(name, wave):
    key = (name, wave)
    if key not in _MODELS:
        depth, vp, vs, nodes, max_depth, shell_km = _SPECS[name]
        _MODELS[key] = taup.Model(depth, vp, vs, wave, node_depths=nodes, max_depth=max_depth,
                                  shell_km=shell_km)
    return _MODELS[key]


def _init(specs):
    _SPECS.update(specs)


def _column(job):
    name, wave, depth, distances_deg, regions, diffraction = job
    times = taup.first_arrivals(_model(name, wave), depth, distances_deg, regions, diffraction)
    return [None if not math.isfinite(t) else t for t in times]


def sha256_of(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def fixed4(value):
    """A time to four decimals, as the shortest text of that rounded value."""
    return None if value is None else float(f"{value:.4f}")


def write(out, relative, text):
    path = os.path.join(out, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="ascii", newline="") as handle:
        handle.write(text)


def grid_text(p_rows, s_rows, depths, distances):
    document = {
        "schemaVersion": 1,
        "id": "iasp91-quorvel-traveltime-direct-ps-v1",
        "earthRadiusKm": 6371,
        "generator": "tools/traveltime/generate.py",
        "generatorSha256": sha256_of(os.path.join(HERE, "generate.py")),
        "obspyVersion": None,
        "phaseNames": {"P": ["p", "P", "Pn"], "S": ["s", "S", "Sn"]},
        "description": "First direct P/S-family arrivals only; no diffraction, core or "
                       "reflected phases. Receiver at surface; elevation correction is not "
                       "applied. S is used for existing-event explanations, not P-pick inversion.",
        "references": [
            "tools/traveltime/README.md (ray-parameter integration in Bullen-law shells)",
            "Kennett, B. L. N. and Engdahl, E. R. (1991): Traveltimes for global earthquake "
            "location and phase identification, Geophys. J. Int. 105, 429-465",
        ],
        "depthsKm": depths,
        "distancesDegrees": distances,
        "seconds": [[fixed4(v) for v in row] for row in p_rows],
        "sSeconds": [[fixed4(v) for v in row] for row in s_rows],
    }
    return json.dumps(document, separators=(",", ":")) + "\r\n"


def iasp91_table_text(p_rows, s_rows, depths, angles):
    document = {
        "model": "iasp91",
        "phases": {"p": ["p", "P", "Pdiff", "PKP", "PKIKP"],
                   "s": ["s", "S", "Sdiff", "SKS", "SKIKS"]},
        "depthsKm": depths,
        "anglesDegrees": angles,
        "p": [[fixed4(v) for v in row] for row in p_rows],
        "s": [[fixed4(v) for v in row] for row in s_rows],
    }
    return json.dumps(document, separators=(",", ":")) + "\n"


def rows_text(p_rows, s_rows, depths, distances):
    """The JMA row form: P time, S time, depth, distance (whole km)."""
    lines = []
    for i, depth in enumerate(depths):
        for j, distance in enumerate(distances):
            lines.append(f"P{p_rows[i][j]:9.3f} S{s_rows[i][j]:9.3f}{depth:4d}{distance:7d}\n")
    return "".join(lines)


def build(models_dir, out, jobs):
    iasp = taup.read_model(os.path.join(models_dir, "iasp91.tvel"))
    jb = taup.read_model(os.path.join(models_dir, "jb.nd"))
    jma = read_jma2001_model(os.path.join(HERE, "jma2001_model.txt"))

    grid_depths, grid_distances = grid_axes()
    table_depths, table_angles = iasp91_table_axes()
    jma_depths, jma_distances = jma2001_axes()
    far_depths, far_distances = distant_axes()

    mantle_bottom = 2889.0
    specs = {
        # The direct waves never leave the mantle.
        "iasp91-mantle": (*iasp, grid_depths, mantle_bottom, 10.0),
        "iasp91": (*iasp, table_depths, None, 10.0),
        "jb-mantle": (*jb, far_depths, 2885.2, 10.0),
        # Its steep gradients want thinner shells (vertical times within 0.4 ms).
        "jma2001": (*jma, jma_depths, None, 5.0),
    }
    work = []
    for wave in "PS":
        for depth in grid_depths:
            work.append(("iasp91-mantle", wave, depth, grid_distances, DIRECT, 0.0))
        for depth in table_depths:
            work.append(("iasp91", wave, depth, table_angles, WHOLE_EARTH, DIFFRACTION_DEG))
        for depth in far_depths:
            work.append(("jb-mantle", wave, float(depth),
                         [d / KM_PER_DEGREE for d in far_distances], DIRECT, 0.0))
        for depth in jma_depths:
            work.append(("jma2001", wave, float(depth),
                         [d / KM_PER_DEGREE for d in jma_distances], DIRECT, 0.0))
    # Longest jobs first keeps both workers busy to the end.
    order = sorted(range(len(work)), key=lambda i: (work[i][0] != "iasp91", i))
    with Pool(jobs, initializer=_init, initargs=(specs,)) as pool:
        done = pool.map(_column, [work[i] for i in order], chunksize=1)
    results = [None] * len(work)
    for i, column in zip(order, done):
        results[i] = column

    def take(name, wave):
        return [results[i] for i, job in enumerate(work) if job[0] == name and job[1] == wave]

    grid_p, grid_s = take("iasp91-mantle", "P"), take("iasp91-mantle", "S")
    grid = grid_text(grid_p, grid_s, grid_depths, grid_distances)
    for path in GRID_PATHS:
        write(out, path, grid)
    write(out, IASP91_TABLE_PATH,
          iasp91_table_text(take("iasp91", "P"), take("iasp91", "S"), table_depths, table_angles))
    jma_p, jma_s = take("jma2001", "P"), take("jma2001", "S")
    write(out, JMA2001_TABLE_PATH, rows_text(jma_p, jma_s, jma_depths, jma_distances))
    write(out, DISTANT_TABLE_PATH,
          rows_text(take("jb-mantle", "P"), take("jb-mantle", "S"), far_depths, far_distances))
    text = coefficients.table_text(coefficients.fit(jma_depths, jma_distances, jma_p, jma_s))
    for path in COEFFICIENTS_PATHS:
        write(out, path, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--models", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    build(args.models, args.out, args.jobs)


if __name__ == "__main__":
    main()
