"""The station window analysis written independently with numpy and scipy.

Reads a JSON file: {"rate": r, "poles": [[re, im], ...], "sensitivity": S,
"normalization": A0, "gains": [g0, g1, g2], "axes": [[...], [...], [...]]}
(ten seconds of geophone counts per axis) and prints the peak of the
three-component acceleration vector in gal.
"""
import json
import sys

import numpy as np
from scipy.signal import lfilter


def prepare(x):
    n = len(x)
    t = np.arange(n) - (n - 1) / 2.0
    m = x.mean()
    slope = np.sum((x - m) * t) / np.sum(t * t)
    x = x - (t * slope + m)
    x = x - x.mean()
    taper = int(np.floor(0.05 * n + 0.5))
    if taper > 0 and n > 1:
        j = np.arange(min(n // 2, taper))
        w = 0.5 * (1.0 - np.cos(np.pi * j / taper))
        x[j] *= w
        x[n - 1 - j] *= w
    return x


def deconvolve(x, rate, poles, sensitivity, a0, gain):
    n = len(x)
    m = 1
    while m < n:
        m *= 2
    spectrum = np.fft.fft(x, m)
    bins = np.arange(m)
    f = np.where(bins > m // 2, bins - m, bins) * rate / m
    s = 1j * 2.0 * np.pi * f
    with np.errstate(divide="ignore", invalid="ignore"):
        h = a0 * sensitivity * s * s / np.prod([s - p for p in poles], axis=0)
        ha = h / s * gain / sensitivity
    ha[f == 0] = 0
    magnitude = np.abs(ha)
    level = 0.001 * magnitude.max()
    out = np.zeros(m, dtype=complex)
    nonzero = magnitude > 0
    out[nonzero] = spectrum[nonzero] * np.conj(ha[nonzero]) / (
        magnitude[nonzero] * np.maximum(magnitude[nonzero], level))
    return np.real(np.fft.ifft(out))[:n]


def lowpass(x, rate, corner):
    for q in (0.541196100146197, 1.306562964876377):
        w = 2.0 * np.pi * corner / rate
        alpha = np.sin(w) / (2.0 * q)
        b = [(1 - np.cos(w)) / 2, 1 - np.cos(w), (1 - np.cos(w)) / 2]
        a = [1 + alpha, -2 * np.cos(w), 1 - alpha]
        x = lfilter(b, a, x)
    return x


def main():
    description = json.load(open(sys.argv[1]))
    rate = description["rate"]
    poles = [complex(re, im) for re, im in description["poles"]]
    series = []
    for k, axis in enumerate(description["axes"]):
        x = prepare(np.asarray(axis, dtype=float))
        a = deconvolve(x, rate, poles, description["sensitivity"], description["normalization"], description["gains"][k]) * 100.0
        series.append(lowpass(a, rate, min(0.45 * rate, 10.0)))
    print(repr(float(np.max(np.sqrt(series[0] ** 2 + series[1] ** 2 + series[2] ** 2)))))


main()
