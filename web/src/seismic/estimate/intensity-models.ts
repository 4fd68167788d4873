// The attenuation relations behind the intensity estimate, as plain numbers.
// Each answers null where its formula is not defined.
import { clamp } from "./geodesy";

// Moment magnitude from the delivered (JMA) magnitude.
const MW_OFFSET = 0.171;
export const MAX_JAPAN_MW = 8.3;

// JMA instrumental intensity from log PGV.
export function jmaIntensityFromLogPgv(logPgv: number): number {
  return 2.68 + 1.72 * logPgv;
}

// Japan point estimate: JMA instrumental intensity. The fault length uses the
// delivered magnitude while the rest uses Mw capped at 8.3; the arrival card's
// own relation (logPgvForArrival) differs on purpose and must stay apart.
export function japanIntensity(magnitude: number, distanceKm: number, depthKm: number, siteFactor: number): number | null {
  if (!(depthKm >= 0 && depthKm < 150) || !(distanceKm >= 0) || !(siteFactor > 0) || !Number.isFinite(magnitude)) return null;
  const mw = Math.min(MAX_JAPAN_MW, magnitude - MW_OFFSET);
  const faultLength = 0.5 * 10 ** (0.5 * magnitude - 1.85);
  const x = Math.max(3, Math.hypot(distanceKm, depthKm) - faultLength);
  const logPgv =
    0.58 * mw + 0.0038 * depthKm - 1.29 - Math.log10(x + 0.0028 * 10 ** (0.5 * mw)) - 0.002 * x + Math.log10(1.31) + Math.log10(siteFactor);
  const value = jmaIntensityFromLogPgv(logPgv);
  return Number.isFinite(value) ? value : null;
}

// log PGV (cm/s) for the arrival card: Mw = M − 0.171 throughout.
export function logPgvForArrival(magnitude: number, distanceKm: number, depthKm: number, siteFactor: number): number | null {
  if (!(magnitude >= 0) || !(depthKm >= 0 && depthKm <= 150) || !(distanceKm >= 0) || !(siteFactor > 0)) return null;
  const mw = magnitude - MW_OFFSET;
  const faultLength = 0.5 * 10 ** (0.5 * mw - 1.85);
  const x = Math.max(3, Math.hypot(distanceKm, depthKm) - faultLength);
  const value =
    0.58 * mw + 0.0038 * depthKm - 1.29 - Math.log10(x + 0.0028 * 10 ** (0.5 * mw)) - 0.002 * x + Math.log10(1.31 * siteFactor);
  return Number.isFinite(value) ? value : null;
}

// Continuous CSIS from log PGV, with the mainland correction when asked.
export function csisFromLogPgv(
  logPgv: number,
  mainland: { magnitude: number; distanceKm: number; depthKm: number } | null,
): number {
  const base = clamp(3.72353537 + 2.45067608 * logPgv + 0.39185608 * Math.max(0, logPgv), 1, 12);
  if (!mainland) return base;
  const { magnitude, distanceKm, depthKm } = mainland;
  const step = (x: number) => clamp(x, 0, 1);
  const mc = Math.min(7.9, Math.max(4, magnitude));
  const offset =
    -1.31059631 - clamp(logPgv, -1, 1.5) + 0.88790181 * (mc - 5.5) + 3.27743869 / (1 + (distanceKm / 50) ** 2);
  const weight = step(logPgv + 1) * step(magnitude - 3) * step((120 - depthKm) / 20);
  return clamp(base + weight * clamp(offset, -1, 1), 1, 12);
}

interface ChinaEstimate {
  value: number | null;
  extrapolated: boolean;
}

// Chinese attenuation (long and short axis averaged), west and east of 105° E.
export function chinaIntensity(magnitude: number, distanceKm: number, depthKm: number, west: boolean): ChinaEstimate {
  const outside =
    magnitude < 4 ||
    magnitude > (west ? 8.6 : 8) ||
    depthKm < (west ? 3 : 4) ||
    depthKm > (west ? 74 : 36) ||
    distanceKm > (west ? 486 : 476);
  if (!(depthKm >= 0 && depthKm <= 70) || !(distanceKm >= 0) || !Number.isFinite(magnitude)) {
    return { value: null, extrapolated: outside };
  }
  const rh = Math.hypot(distanceKm, Math.max(west ? 3 : 4, depthKm));
  const lnRh = Math.log(rh);
  const longAxis = west
    ? 2.7235 + 1.12 * magnitude - 0.7835 * lnRh - 0.0016 * rh
    : 2.1898 + 1.1453 * magnitude - 0.6436 * lnRh - 0.005 * rh;
  const shortAxis = west
    ? 2.6014 + 1.0652 * magnitude - 0.7013 * lnRh - 0.0063 * rh
    : 2.0736 + 1.1193 * magnitude - 0.619 * lnRh - 0.0067 * rh;
  const value = (longAxis + shortAxis) / 2;
  return { value, extrapolated: outside || value < 4 || value > 11 };
}

interface GlobalEstimate {
  mmi: number | null;
  extrapolated: boolean;
}

// Shallow global MMI relation (depth ≤ 50 km, M 5–7.9).
export function globalMmi(magnitude: number, distanceKm: number, depthKm: number): GlobalEstimate {
  const rhyp = Math.hypot(distanceKm, depthKm);
  if (!(depthKm >= 0 && depthKm <= 50) || !(distanceKm >= 0) || !Number.isFinite(magnitude)) {
    return { mmi: null, extrapolated: rhyp > 300 };
  }
  if (magnitude < 5 || magnitude > 7.9) return { mmi: null, extrapolated: true };
  const h = -0.209 + 2.042 * Math.exp(magnitude - 5);
  const mmi =
    2.085 + 1.428 * magnitude - 1.402 * Math.log(Math.max(0.001, Math.hypot(rhyp, h))) + (rhyp > 50 ? 0.078 * Math.log(rhyp / 50) : 0);
  return { mmi, extrapolated: rhyp > 300 || mmi < 2 };
}

interface Bssa14Coefficients {
  e0: number;
  e4: number;
  e5: number;
  e6: number;
  mh: number;
  c1: number;
  c2: number;
  c3: number;
  h: number;
}

// BSSA14, unspecified mechanism, on rock (Vs30 760 m/s).
const BSSA14_PGA: Bssa14Coefficients = { e0: 0.4473, e4: 1.431, e5: 0.05053, e6: -0.1662, mh: 5.5, c1: -1.134, c2: 0.1917, c3: -0.008088, h: 4.5 };
const BSSA14_PGV: Bssa14Coefficients = { e0: 5.037, e4: 1.073, e5: -0.1536, e6: 0.2252, mh: 6.2, c1: -1.243, c2: 0.1489, c3: -0.00344, h: 5.3 };

function bssa14Ln(c: Bssa14Coefficients, magnitude: number, distanceKm: number): number {
  const dm = magnitude - c.mh;
  const source = dm <= 0 ? c.e4 * dm + c.e5 * dm * dm : c.e6 * dm;
  const r = Math.hypot(distanceKm, c.h);
  return c.e0 + source + (c.c1 + c.c2 * (magnitude - 4.5)) * Math.log(r) + c.c3 * (r - 1);
}

interface Bssa14Estimate {
  mmi: number;
  siteFactor: number;
  pgvCmPerSecond: number;
}

// MMI from BSSA14 PGV at a site of the given Vs30; null outside M 3–8.5,
// 0–400 km, depth 0–30 km and Vs30 150–1,500 m/s.
export function bssa14Mmi(magnitude: number, distanceKm: number, depthKm: number, vs30: number): Bssa14Estimate | null {
  if (!(magnitude >= 3 && magnitude <= 8.5) || !(distanceKm >= 0 && distanceKm <= 400)) return null;
  if (!(depthKm >= 0 && depthKm <= 30) || !(vs30 >= 150 && vs30 <= 1500)) return null;
  const rockPga = Math.exp(bssa14Ln(BSSA14_PGA, magnitude, distanceKm));
  const rockPgv = Math.exp(bssa14Ln(BSSA14_PGV, magnitude, distanceKm));
  const linear = -0.84 * Math.log(Math.min(vs30, 1300) / 760);
  const nonlinear =
    -0.1 * (Math.exp(-0.00844 * (Math.min(vs30, 760) - 360)) - Math.exp(-0.00844 * 400)) * Math.log((rockPga + 0.1) / 0.1);
  const siteFactor = Math.exp(linear + nonlinear);
  const pgv = rockPgv * siteFactor;
  const p = Math.log10(pgv);
  const raw = p < -1.21 ? 4.62 + 2.17 * p : p < 0.53 ? 3.78 + 1.47 * p : 2.89 + 3.16 * p;
  if (!Number.isFinite(raw)) return null;
  return { mmi: clamp(raw, 1, 10), siteFactor, pgvCmPerSecond: pgv };
}
