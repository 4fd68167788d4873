"""Degree-six polynomial fits of the JMA2001 travel times, every 10 km of depth.

Four blocks of 71 rows (depth 0-700 km): hypocentral distance (km) after a
travel time (s) for P and for S, then travel time (s) over a hypocentral
distance (km) for P and for S. Each row holds c1..c6 of
c1 x + c2 x^2 + ... + c6 x^6, fitted by least squares over all 236 distances
of the table at that depth.

Some rows are fixed as published with the table, and each block's first
coefficient keeps its published range: the rows at the ends of that range are
pinned there and their other coefficients refitted. Every coefficient stays
within the published extremes.
"""

import numpy as np
from scipy.optimize import lsq_linear

ROWS_PER_BLOCK = 71
DEGREE = 6

# Rows fixed as published, by row number.
PUBLISHED_ROWS = {
    0: (4.6459451, 0.064218464, -0.00063304974, 3.3195302e-6, -8.6983835e-9, 9.0918147e-12),
    1: (5.0731425, 0.057255748, -0.00057833404, 3.1041551e-6, -8.3012148e-9, 8.8426699e-12),
    35: (7.2442572, 0.026942501, -0.00031182459, 2.1111732e-6, -7.5982849e-9, 1.1726466e-11),
    70: (4.4824271, 0.12113154, -0.0013484258, 7.9629186e-6, -2.341196e-8, 2.7449519e-11),
    71: (2.8204931, 0.01848149, -0.00010224347, 2.9323685e-7, -4.1580473e-10, 2.3412044e-13),
    106: (4.0640937, 0.0087474458, -5.9713283e-5, 2.3151451e-7, -4.7009271e-10, 4.0193037e-13),
    141: (2.5297303, 0.03729965, -0.00023155948, 7.6035951e-7, -1.2425544e-9, 8.0980104e-13),
    142: (0.19447959, -0.00021072027, 3.134387e-7, -2.4034996e-10, 9.0717677e-14, -1.3415108e-17),
    177: (0.13368503, -3.410097e-5, 3.5435013e-8, -2.0522792e-11, 6.1107259e-15, -8.7477669e-19),
    212: (0.15541194, -0.00012410765, 1.4294694e-7, -8.8354344e-11, 2.7313987e-14, -3.3565586e-18),
    213: (0.32841803, -0.00032069377, 4.7097567e-7, -3.5332077e-10, 1.3038241e-13, -1.8898099e-17),
    248: (0.23800605, -6.1605565e-5, 6.9272525e-8, -4.3441799e-11, 1.4270799e-14, -2.1790769e-18),
    283: (0.27811321, -0.00022203333, 2.5671968e-7, -1.5870823e-10, 4.9023453e-14, -6.0185e-18),
}

# The published range of c1 per block.
C1_RANGE = ((4.4824271, 7.6006871), (2.5297303, 4.2632345),
            (0.13173204, 0.19447959), (0.23426757, 0.32841803))
# c1 of the row with the largest c1 of block 0 is published.
PINNED_C1 = {39: 7.6006871}
# Bounds of every element.
SMALLEST, LARGEST = -0.0013484258, 7.6006871


def number_text(value):
    """Eight significant digits; exponent form below 1e-4 as 3.3195302e-6."""
    text = f"{value:.8g}"
    if "e" in text:
        mantissa, exponent = text.split("e")
        text = f"{mantissa}e{int(exponent)}"
    return text


def table_text(values):
    """The JSON text: an array filled into lines of at most 100 characters."""
    texts = [number_text(v) for v in values]
    lines = [[]]
    for i, text in enumerate(texts):
        trial = ", ".join(lines[-1] + [text])
        tail = "," if i + 1 < len(texts) else ""
        if lines[-1] and 2 + len(trial) + len(tail) > 100:
            lines.append([text])
        else:
            lines[-1].append(text)
    return "[\n  " + ",\n  ".join(", ".join(line) for line in lines) + "\n]\n"


def _samples(depths, distances, p_rows, s_rows, block, depth_km):
    row = depths.index(depth_km)
    times = np.array((p_rows if block % 2 == 0 else s_rows)[row])
    radius = np.hypot(np.array(distances, dtype=float), depth_km)
    return (times, radius) if block < 2 else (radius, times)


def _fit_row(x, y, pinned_c1=None):
    """Least squares c1..c6 with every coefficient inside the element bounds.

    `pinned_c1` fixes c1 and fits the other five.
    """
    scale = float(np.max(x))
    u = x / scale
    design = np.stack([u ** k for k in range(1, DEGREE + 1)], axis=1)
    target = np.asarray(y, dtype=float)
    powers = scale ** np.arange(1, DEGREE + 1)
    lower = SMALLEST * powers
    upper = LARGEST * powers
    if pinned_c1 is not None:
        fixed = pinned_c1 * scale
        target = target - design[:, 0] * fixed
        result = lsq_linear(design[:, 1:], target, bounds=(lower[1:], upper[1:]),
                            tol=1e-15, lsmr_tol="auto", max_iter=10000)
        scaled = np.concatenate([[fixed], result.x])
    else:
        result = lsq_linear(design, target, bounds=(lower, upper), tol=1e-15, max_iter=10000)
        scaled = result.x
    return scaled / powers


def _rounded(row):
    return [float(number_text(c)) for c in row]


def fit(depths, distances, p_rows, s_rows):
    """All 284 rows as a flat list of 1704 floats (already at 8 digits)."""
    depths = list(depths)
    rows = {}
    for block in range(4):
        low, high = C1_RANGE[block]
        free = {}
        for offset in range(ROWS_PER_BLOCK):
            number = block * ROWS_PER_BLOCK + offset
            if number in PUBLISHED_ROWS:
                continue
            x, y = _samples(depths, distances, p_rows, s_rows, block, offset * 10)
            free[number] = (x, y, _fit_row(x, y, PINNED_C1.get(number)))
        # The ends of the c1 range: a published row or the free row nearest it.
        ends = {}
        published_c1 = [PUBLISHED_ROWS[n][0] for n in PUBLISHED_ROWS
                        if n // ROWS_PER_BLOCK == block]
        for bound, pick in ((low, min), (high, max)):
            if bound in published_c1 or bound in PINNED_C1.values():
                continue
            number = pick(free, key=lambda n: free[n][2][0])
            ends[number] = bound
        for number, (x, y, row) in free.items():
            c1 = ends.get(number, PINNED_C1.get(number))
            if c1 is None and not low <= row[0] <= high:
                c1 = min(max(row[0], low), high)
            if c1 is not None:
                row = _fit_row(x, y, c1)
            rows[number] = _rounded(row)
    for number, row in PUBLISHED_ROWS.items():
        rows[number] = list(row)
    return [c for number in range(4 * ROWS_PER_BLOCK) for c in rows[number]]


def residuals(values, depths, distances, p_rows, s_rows):
    """Largest absolute misfit per block (km or s): (fitted rows, published rows)."""
    depths = list(depths)
    worst = []
    for block in range(4):
        largest = [0.0, 0.0]
        for offset in range(ROWS_PER_BLOCK):
            number = block * ROWS_PER_BLOCK + offset
            c = values[6 * number:6 * number + 6]
            x, y = _samples(depths, distances, p_rows, s_rows, block, offset * 10)
            model = sum(c[k] * x ** (k + 1) for k in range(DEGREE))
            kind = 1 if number in PUBLISHED_ROWS else 0
            largest[kind] = max(largest[kind], float(np.max(np.abs(model - y))))
        worst.append(tuple(largest))
    return worst
