// The nearest-station card: the station closest to the user's place among
// the shown NIED, S-net, TREM and P-Alert stations (never KMA PEWS, never a
// hidden or quarantined one), with its acceleration and intensity.
import { translateText } from "@/i18n/text-tables";
import { greatCircleKm } from "@/seismic/estimate/geodesy";
import { jmaClassOf, type JmaClass } from "@/seismic/intensity-scales";
import { stationIntensity } from "../station-display";
import type { StationFeature } from "../station-lists";
import type { StationSource } from "../station-feeds/feed-sources";

const SOURCE_OF_NETWORK: Readonly<Record<string, StationSource>> = { k_NET: "nied", kiK_net: "nied", NIED: "nied", S_net: "snet", TREM: "trem", PALERT: "palert" };
const NO_VALUE = "---";

export interface NearestStationCard {
  title: string;
  source: string | null;
  pga: string;
  intensity: string;
  grade: JmaClass;
  distanceKm: number | null;
}

// "12.34 gal" below 100, "123.4 gal" from 100 up, "---" without a value; estimated values say so.
export function pgaText(pgaGal: number | null | undefined, estimated: boolean): string {
  if (typeof pgaGal !== "number" || !Number.isFinite(pgaGal)) return NO_VALUE;
  const text = `${pgaGal.toFixed(pgaGal < 100 ? 2 : 1)} gal`;
  return estimated ? `${text} ${translateText("mapPage.estimated")}` : text;
}

export interface NearestOptions {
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
