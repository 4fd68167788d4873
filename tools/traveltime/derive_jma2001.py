#!/usr/bin/python3
"""Derives a layered P and S velocity model from JMA's JMA2001 travel-time table.

Usage: derive_jma2001.py --table tjma2001 [--out jma2001_model.txt]

JMA publishes the table but not the velocity model behind it. The column at
epicentral distance 0 is the vertical travel time from each source depth to
the surface, T0(z) = integral of dz / v from 0 to z, with v linear in depth
between the table's depths. Least squares on those times, with a light
penalty on the second difference of the velocities, gives the velocity at
every table depth (0-700 km). Below 700 km only rays of deep sources at
large distances pass; there the velocities at 800, 950 and 1200 km are fitted
by least squares to the times of sources 450-700 km deep at 900-2,000 km,
traced through the whole model by the generator's ray code.
"""

import argparse

import os
import sys

import numpy as np
from scipy.optimize import least_squares

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import taup  # noqa: E402

KM_PER_DEGREE = 2 * np.pi * taup.EARTH_RADIUS_KM / 360.0
DEEP_NODES = np.array([800.0, 950.0, 1200.0])
DEEP_SOURCES = [450.0, 550.0, 650.0, 700.0]

# IASP91 below 700 km (depth, vp, vs): only its gradient is used.
DEEP_SHAPE = np.array([
    [700.0, 10.8963, 6.0537], [760.0, 11.0558, 6.2095], [809.5, 11.1440, 6.2474],
    [859.0, 11.2300, 6.2841], [908.5, 11.3140, 6.3199], [958.0, 11.3960, 6.3546],
    [1007.5, 11.4761, 6.3883], [1057.0, 11.5543, 6.4211], [1106.5, 11.6308, 6.4530],
    [1156.0, 11.7056, 6.4841], [1205.5, 11.7787, 6.5143],
])


def vertical_times(depths, speeds):
    dz = np.diff(depths)
    v0, v1 = speeds[:-1], speeds[1:]
    same = np.abs(v1 - v0) < 1e-12
    with np.errstate(divide="ignore", invalid="ignore"):
        piece = np.where(same, dz / v0, dz * np.log(v1 / v0) / (v1 - v0))
    return np.concatenate([[0.0], np.cumsum(piece)])


def fit_column(depths, times, smoothing):
    start = np.concatenate([[np.diff(depths)[0] / np.diff(times)[0]],
                            np.diff(depths) / np.diff(times)])

    def residuals(speeds):
        misfit = vertical_times(depths, speeds)[1:] - times[1:]
        curvature = np.diff(speeds, 2) * smoothing
        return np.concatenate([misfit / 5e-4, curvature])

    return least_squares(residuals, start, method="lm", xtol=1e-14, ftol=1e-14).x


def fit_deep(depths, speeds, rows, column, wave):
    """Fits the velocities below 700 km to the far times of deep sources."""
    start = np.interp(DEEP_NODES, DEEP_SHAPE[:, 0], DEEP_SHAPE[:, 1 if wave == "P" else 2])
    start *= speeds[-1] / DEEP_SHAPE[0, 1 if wave == "P" else 2]
    far = rows[:, 3] >= 900

    def model(deep):
        z = np.concatenate([depths, DEEP_NODES])
        v = np.concatenate([speeds, deep])
        return taup.Model(z, v, v, wave, node_depths=DEEP_SOURCES)

    def residuals(deep):
        m = model(deep)
        out = []
        for source in DEEP_SOURCES:
            pick = far & (rows[:, 2] == source)
            times = taup.first_arrivals(m, source, rows[pick, 3] / KM_PER_DEGREE)
            out.append(times - rows[pick, column])
        return np.concatenate(out)

    return least_squares(residuals, start, diff_step=1e-4, xtol=1e-6, max_nfev=20).x


def derive(table_path, smoothing):
    rows = np.loadtxt(table_path)
    p_times, s_times, depth, distance = rows.T
    vertical = distance == 0
    depths = depth[vertical]
    vp = fit_column(depths, p_times[vertical], smoothing)
    vs = fit_column(depths, s_times[vertical], smoothing)
    vp_deep = fit_deep(depths, vp, rows, 0, "P")
    vs_deep = fit_deep(depths, vs, rows, 1, "S")
    return (np.concatenate([depths, DEEP_NODES]), np.concatenate([vp, vp_deep]),
            np.concatenate([vs, vs_deep]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--out", default="jma2001_model.txt")
    parser.add_argument("--smoothing", type=float, default=20.0)
    args = parser.parse_args()
    depths, vp, vs = derive(args.table, args.smoothing)
    with open(args.out, "w", encoding="ascii", newline="\n") as handle:
        handle.write("# Velocity model derived from JMA's JMA2001 travel-time table\n")
        handle.write("# by tools/traveltime/derive_jma2001.py (see its description).\n")
        handle.write("# depth_km vp_km_s vs_km_s; linear in depth between rows\n")
        for z, p, s in zip(depths, vp, vs):
            handle.write(f"{z:8.1f} {p:9.5f} {s:9.5f}\n")


if __name__ == "__main__":
    main()
