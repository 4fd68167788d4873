// The nearest-station card: the station closest to the user's place among
// the shown NIED, S-net, TREM and P-Alert stations (never KMA PEWS, never a
// hidden or quarantined one), with its acceleration and intensity.
import { translateText } from "@/i18n/text-tables";
import { greatCircleKm } from "@/seismic/estimate/geodesy";
import { jmaClassOf, type JmaClass } from "@/seismic/intensity-scales";
import { stationIntensity } from "../station-display";
import type { StationFeature } from "../station-lists";
import type { StationSource } from "../station-feeds/feed-sources";
import { ownStationQuarantineId } from "./station-quarantine";

const SOURCE_OF_NETWORK: Readonly<Record<string, StationSource>> = { k_NET: "nied", kiK_net: "nied", NIED: "nied", S_net: "snet", TREM: "trem", PALERT: "palert" };
const NO_VALUE = "---";

export interface NearestStationCard {
  title: string;
  source: string | null;
  pga: string;
  intensity: string;
  grade: JmaClass;
  distanceKm: number | null;
  // The user's own station: its live reading, tagged "LIVE", with its recent maximum.
  live?: boolean;
  maxPga?: string;
}

// "12.34 gal" below 100, "123.4 gal" from 100 up, "---" without a value; estimated values say so.
export function pgaText(pgaGal: number | null | undefined, estimated: boolean): string {
  if (typeof pgaGal !== "number" || !Number.isFinite(pgaGal)) return NO_VALUE;
  const text = `${pgaGal.toFixed(pgaGal < 100 ? 2 : 1)} gal`;
  return estimated ? `${text} ${translateText("mapPage.estimated")}` : text;
}

interface NearestOptions {
  location: { latitude: number; longitude: number } | null;
  sources: ReadonlySet<StationSource>;
  hidden?: ReadonlySet<string>;
  quarantined?: ReadonlySet<string>;
}

export function nearestStationCard(features: Iterable<StationFeature>, options: NearestOptions): NearestStationCard {
  const location = options.location;
  if (!location) return { title: translateText("mapPage.locationRequired"), source: null, pga: NO_VALUE, intensity: NO_VALUE, grade: "0", distanceKm: null };
  let best: StationFeature | null = null;
  let bestKm = Infinity;
  for (const feature of features) {
    const source = SOURCE_OF_NETWORK[feature.properties.stationNetwork ?? ""];
    if (!source || !options.sources.has(source)) continue;
    if (options.hidden?.has(feature.id) || options.quarantined?.has(feature.id) || feature.properties.isSuspended === true) continue;
    const [longitude, latitude] = feature.geometry.coordinates as [number, number];
    if (!Number.isFinite(longitude) || !Number.isFinite(latitude)) continue;
    const km = greatCircleKm(location.latitude, location.longitude, latitude, longitude);
    if (km < bestKm) {
      best = feature;
      bestKm = km;
    }
  }
  if (!best) return { title: translateText("mapPage.nearestStation"), source: null, pga: NO_VALUE, intensity: NO_VALUE, grade: "0", distanceKm: null };
  const p = best.properties;
  const intensity = stationIntensity(p);
  return {
    title: typeof p.title === "string" && p.title !== "" ? p.title : best.id,
    source: typeof p.sourceName === "string" && p.sourceName !== "" ? p.sourceName : (p.stationNetwork ?? null),
    pga: pgaText(typeof p.pgaGal === "number" ? p.pgaGal : null, p.pgaEstimated === true),
    intensity: intensity === null ? NO_VALUE : intensity.toFixed(1),
    grade: (intensity === null ? null : jmaClassOf(intensity)) ?? "0",
    distanceKm: bestKm,
  };
}

interface OwnStationInput {
  reading: { connectionState: string; pgaGal: number | null; intensity: number | null } | null;
  selected: { instanceName: string } | null;
  metadata: { networkCode: string; stationCode: string } | null;
  displayName: string;
  quarantined: ReadonlySet<string>;
  // The largest PGA over the configured window.
  maxPgaGal: number | null;
}

// The own station's card while it is online, selected and not quarantined;
// null otherwise (the nearest network station is shown instead).
export function ownStationCard(input: OwnStationInput): NearestStationCard | null {
  const { reading, selected, metadata } = input;
  if (reading?.connectionState !== "online" || !selected) return null;
  if (metadata && input.quarantined.has(ownStationQuarantineId(metadata.networkCode, metadata.stationCode))) return null;
  const named = input.displayName.trim();
  const title = named !== "" ? named : metadata?.stationCode || selected.instanceName || translateText("mapPage.ownStation");
  const intensity = typeof reading.intensity === "number" && Number.isFinite(reading.intensity) ? reading.intensity : null;
  return {
    title,
    source: translateText("mapPage.ownStation"),
    pga: pgaText(reading.pgaGal, false),
    intensity: intensity === null ? NO_VALUE : intensity.toFixed(1),
    grade: (intensity === null ? null : jmaClassOf(intensity)) ?? "0",
    distanceKm: null,
    live: true,
    maxPga: pgaText(input.maxPgaGal, false),
  };
}

// ---------------------------------------------------------------- screenshot mode

const SCREENSHOT_PGA_GAL = [0.08, 0.8, 3.2, 9.6, 32, 85, 160] as const;
// A representative instrumental intensity for each JMA class.
const CLASS_MIDPOINTS: Readonly<Record<JmaClass, number>> = { "0": 0, "1": 1, "2": 2, "3": 3, "4": 4, "5-": 4.75, "5+": 5.25, "6-": 5.75, "6+": 6.25, "7": 6.75 };

export function classMidpoint(grade: string | null | undefined): number | null {
  return grade !== null && grade !== undefined && grade in CLASS_MIDPOINTS ? CLASS_MIDPOINTS[grade as JmaClass] : null;
}

// Screenshot mode (a developer option, never on a live alert path): a card
// without a valid reading shows values derived from the current EEW's
// estimated intensity E instead — level a = min(6, max(0, E − 1.8)).
export function screenshotStationCard(card: NearestStationCard | null, estimatedIntensity: number | null): NearestStationCard | null {
  const valid = card !== null && (card.pga !== NO_VALUE || card.intensity !== NO_VALUE);
  if (valid || estimatedIntensity === null || !Number.isFinite(estimatedIntensity)) return card;
  const level = Math.min(6, Math.max(0, estimatedIntensity - 1.8));
  const pga = SCREENSHOT_PGA_GAL[Math.floor(level)]!;
  return {
    title: translateText("mapDetail.station"),
    source: null,
    pga: pgaText(pga, false),
    intensity: level.toFixed(1),
    grade: jmaClassOf(level) ?? "0",
    distanceKm: null,
    maxPga: `${(1.25 * pga).toFixed(2)} gal`,
  };
}
