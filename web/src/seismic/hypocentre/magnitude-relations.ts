// The attenuation relations behind the automatic magnitude: the ordinary PGA
// relation, the deep-event relation for the Pacific coast of eastern Japan, the
// Zhao et al. (2006) model that gives each station a magnitude range, and the
// regions and station sets the deep relation applies to.
// PGA in gal, hypocentral distance R and depth D in km.

const MIN_MAGNITUDE = 2;
const MAX_MAGNITUDE = 8.3;

// ---------------------------------------------------------------- ordinary

function ordinaryValid(distanceKm: number, depthKm: number): boolean {
  return distanceKm >= 10 && distanceKm <= 300 && depthKm >= 0 && depthKm <= 100;
}

export function ordinaryPga(magnitude: number, distanceKm: number, depthKm: number): number {
  const exponent =
    0.5 * magnitude +
    0.0043 * depthKm +
    0.61 -
    Math.log10(distanceKm + 0.0055 * 10 ** (0.5 * magnitude)) -
    0.003 * distanceKm;
  return 10 ** exponent;
}

// The magnitude that gives `pgaGal`, or null outside the relation's range
// (10–300 km, 0–100 km deep, PGA between the values at M 2 and M 8.3).
export function ordinaryMagnitude(pgaGal: number, distanceKm: number, depthKm: number): number | null {
  if (!(pgaGal > 0) || !Number.isFinite(pgaGal) || !ordinaryValid(distanceKm, depthKm)) return null;
  if (pgaGal < ordinaryPga(MIN_MAGNITUDE, distanceKm, depthKm) || pgaGal > ordinaryPga(MAX_MAGNITUDE, distanceKm, depthKm)) {
    return null;
  }
  const a = 10 ** (0.0043 * depthKm + 0.61 - 0.003 * distanceKm);
  const magnitude = 2 * Math.log10((pgaGal * distanceKm) / (a - 0.0055 * pgaGal));
  if (!Number.isFinite(magnitude)) return null;
  return Math.min(MAX_MAGNITUDE, Math.max(MIN_MAGNITUDE, magnitude));
}

// ---------------------------------------------------------------- deep

const DEEP_A = 0.8577;
const DEEP_B = -0.0008269;
const DEEP_C = -2.02;
const DEEP_SITE_KANTO = 0.9079518249345657;
const DEEP_SITE_OTHER = 1.1082140511101426;

// The deep relation's magnitude for a deep-relation station, or null outside
// 500–1,800 km or M 5–8.3.
export function deepMagnitude(pgaGal: number, distanceKm: number, kanto: boolean): number | null {
  if (!(pgaGal > 0) || !Number.isFinite(pgaGal) || !(distanceKm >= 500 && distanceKm <= 1800)) return null;
  const site = kanto ? DEEP_SITE_KANTO : DEEP_SITE_OTHER;
  const magnitude = (Math.log10(pgaGal) - DEEP_B * distanceKm + Math.log10(distanceKm) - DEEP_C - site) / DEEP_A;
  return magnitude >= 5 && magnitude <= MAX_MAGNITUDE ? magnitude : null;
}

// ---------------------------------------------------------------- model range

type ZhaoSource = "crustal" | "crustal-reverse" | "interface" | "slab";
const ZHAO_SOURCES: ZhaoSource[] = ["crustal", "crustal-reverse", "interface", "slab"];
const ZHAO_SITE_TERMS = [0.293, 1.42];
const ZHAO_LOW = 5;
const ZHAO_HIGH = 8.3;
const ZHAO_BISECTIONS = 32;

function zhaoLnPga(magnitude: number, distanceKm: number, depthKm: number, siteTerm: number, source: ZhaoSource): number {
  let value =
    1.101 * magnitude -
    0.00564 * distanceKm -
    Math.log(distanceKm + 0.0055 * Math.exp(1.08 * magnitude)) +
    0.01412 * Math.max(0, Math.min(125, depthKm) - 15) +
    siteTerm;
  if (source === "slab") {
    const excess = magnitude - 6.5;
    value += 2.607 - 0.528 * Math.log(distanceKm) + 0.1392 * excess + 0.1584 * excess * excess - 0.0529;
  } else if (source === "crustal-reverse") {
    value += 0.251;
  }
  return value;
}

// The magnitude in 5–8.3 at which the model gives `pgaGal`, or null.
export function zhaoMagnitude(pgaGal: number, distanceKm: number, depthKm: number, siteTerm: number, source: ZhaoSource): number | null {
  if (!(pgaGal > 0) || !Number.isFinite(pgaGal) || !ordinaryValid(distanceKm, depthKm)) return null;
  const target = Math.log(pgaGal);
  const atLow = zhaoLnPga(ZHAO_LOW, distanceKm, depthKm, siteTerm, source);
  const atHigh = zhaoLnPga(ZHAO_HIGH, distanceKm, depthKm, siteTerm, source);
  if (target < Math.min(atLow, atHigh) || target > Math.max(atLow, atHigh)) return null;
  const rising = atHigh >= atLow;
  let low = ZHAO_LOW;
  let high = ZHAO_HIGH;
  for (let step = 0; step < ZHAO_BISECTIONS; step += 1) {
    const middle = (low + high) / 2;
    const below = zhaoLnPga(middle, distanceKm, depthKm, siteTerm, source) < target;
    if (below === rising) low = middle;
    else high = middle;
  }
  return (low + high) / 2;
}

// The range of the eight source and site combinations that have a solution,
// or null when fewer than two have one.
export function zhaoRange(pgaGal: number, distanceKm: number, depthKm: number): { low: number; high: number } | null {
  const solutions: number[] = [];
  for (const source of ZHAO_SOURCES) {
    for (const siteTerm of ZHAO_SITE_TERMS) {
      const magnitude = zhaoMagnitude(pgaGal, distanceKm, depthKm, siteTerm, source);
      if (magnitude !== null) solutions.push(magnitude);
    }
  }
  if (solutions.length < 2) return null;
  return { low: Math.min(...solutions), high: Math.max(...solutions) };
}

// ---------------------------------------------------------------- regions

// Deep events below the Izu–Bonin region.
export function isDeepRegion(latitude: number, longitude: number, depthKm: number): boolean {
  return latitude >= 26 && latitude <= 33 && longitude >= 136.5 && longitude <= 142 && depthKm >= 340 && depthKm <= 700;
}

const KANTO_ID = /^nied:[A-Z]{3}0\d{2}$/;
const NIED_ID = /^nied:[A-Z]{3}\d{3}$/;

export function isKantoStation(physicalId: string, latitude: number, longitude: number): boolean {
  return KANTO_ID.test(physicalId) && latitude >= 34.5 && latitude < 36.2 && longitude >= 139.5 && longitude <= 141.5;
}

// The western bound of the coastal band at a latitude, or null where the band
// does not reach.
function coastalWestBound(latitude: number): number | null {
  if (latitude >= 37.2 && latitude <= 39.3) return 140.1 + ((latitude - 37.2) * 0.9) / 2.1;
  if (latitude > 39.3 && latitude <= 40.8) return 141 + ((latitude - 39.3) * 0.2) / 3.3;
  if (latitude >= 36.2 && latitude < 37.2) return 138.7 + ((latitude - 36.1) * 1.4) / 1.1;
  return null;
}

export function isDeepRelationStation(physicalId: string, latitude: number, longitude: number): boolean {
  if (isKantoStation(physicalId, latitude, longitude)) return true;
  if (!NIED_ID.test(physicalId)) return false;
  const west = coastalWestBound(latitude);
  return west !== null && longitude >= west + 0.25 && longitude <= 142.3;
}
