// The display fields of a station feature in the current colour mode, the
// no-data filter, the legend's maximum and the nearest station to a point.

import { metricColor, STATION_FALLBACK_COLOR } from "@/seismic/intensity-colors";
import { stationCsisIcon, stationIntensityIcon } from "@/seismic/intensity-icons";
import { csisFromPga, pgaFromJma } from "@/seismic/intensity-scales";
import { translateText, type TextKey } from "@/i18n/text-tables";

export type StationColorMode = "intensity" | "macroseismic-intensity" | "pga";

export const STATION_COLOR_MODES: readonly StationColorMode[] = ["intensity", "macroseismic-intensity", "pga"];

const STATION_COLOR_MODE_KEYS: Readonly<Record<StationColorMode, TextKey>> = {
  intensity: "stationColors.intensity",
  "macroseismic-intensity": "stationColors.macroseismicIntensity",
  pga: "stationColors.pga",
};

// The rule's name in the page's language.
export const stationColorModeName = (mode: StationColorMode): string => translateText(STATION_COLOR_MODE_KEYS[mode]);

export const estimatedText = (): string => translateText("stationColors.estimated");
export const NO_VALUE_TEXT = "---";

const NIED_NETWORKS = new Set(["k_NET", "kiK_net", "NIED"]);

export interface StationProperties {
  id: string;
  hazard?: "station";
  kind?: string;
  title?: string;
  stationNetwork?: string;
  surfaceIntensity?: string;
  undergroundIntensity?: string;
  intensity?: string;
  instrumentalIntensity?: number;
  surfacePgaGal?: number;
  undergroundPgaGal?: number;
  pgaGal?: number;
  pgaEstimated?: boolean;
  pgaSource?: string;
  acceleration?: string;
  rawIntensityLabel?: string;
  stationColor?: string;
  stationIcon?: string;
  stationMacroIcon?: string;
  stationMetricLabel?: string;
  hasData?: boolean;
  hasDisplayData?: boolean;
  isSuspended?: boolean;
  customData?: boolean;
  [key: string]: unknown;
}

const finite = (value: unknown): number | null => {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
};

// The station's intensity: the first finite of instrumental, surface and underground.
export function stationIntensity(properties: StationProperties): number | null {
  return finite(properties.instrumentalIntensity) ?? finite(properties.surfaceIntensity) ?? finite(properties.undergroundIntensity);
}

export function metricValueOf(properties: StationProperties, mode: StationColorMode): number | null {
  if (mode === "intensity") return stationIntensity(properties);
  const pga = finite(properties.pgaGal);
  return mode === "pga" ? pga : csisFromPga(pga);
}

function accelerationText(pgaGal: number | null, estimated: boolean): string {
  if (pgaGal === null) return NO_VALUE_TEXT;
  return `${pgaGal.toFixed(3)} gal${estimated ? ` (${estimatedText()})` : ""}`;
}

// Fills the display fields in place (and answers the same object).
export function applyStationDisplay<T extends StationProperties>(properties: T, mode: StationColorMode, showZeroIcons: boolean): T {
  const intensity = stationIntensity(properties);
  const network = properties.stationNetwork ?? "";
  const nied = NIED_NETWORKS.has(network);
  const icon = stationIntensityIcon(intensity, showZeroIcons);
  if (icon) properties.stationIcon = icon;
  else delete properties.stationIcon;

  let pgaGal: number | null = null;
  let estimated = false;
  if (nied && properties.customData !== true) {
    pgaGal = finite(properties.surfacePgaGal) ?? finite(properties.undergroundPgaGal);
  } else if (network !== "KMA_PEWS") {
    pgaGal = properties.pgaEstimated === true ? null : finite(properties.pgaGal);
    if (pgaGal === null && intensity !== null) {
      pgaGal = pgaFromJma(intensity);
      estimated = pgaGal !== null;
    }
  } else {
    // KMA PEWS values are class estimates the feed has already marked.
    pgaGal = finite(properties.pgaGal);
    estimated = pgaGal !== null && properties.pgaEstimated === true;
  }
  if (pgaGal === null) delete properties.pgaGal;
  else properties.pgaGal = pgaGal;
  properties.pgaEstimated = estimated;
  properties.acceleration = accelerationText(pgaGal, estimated);

  const value = metricValueOf(properties, mode);
  let label: string;
  if (value === null) label = NO_VALUE_TEXT;
  else if (mode === "pga") label = `${estimated ? "≈" : ""}${properties.acceleration}`;
  else if (mode === "intensity" && properties.rawIntensityLabel && network !== "KMA_PEWS") label = properties.rawIntensityLabel;
  else label = `${mode === "macroseismic-intensity" || (estimated && mode !== "intensity") ? "≈" : ""}${value.toFixed(2)}`;
  properties.stationMetricLabel = `${stationColorModeName(mode)} ${label}`;
  properties.stationColor = metricColor(mode, value, STATION_FALLBACK_COLOR);

  const macroIcon = mode === "macroseismic-intensity" ? stationCsisIcon(value) : null;
  if (macroIcon) properties.stationMacroIcon = macroIcon;
  else delete properties.stationMacroIcon;

  if (nied && mode !== "intensity") properties.hasData = pgaGal !== null || intensity !== null;
  else properties.hasData = properties.hasData ?? intensity !== null;
  properties.hasDisplayData = properties.hasData === true && value !== null;
  return properties;
}

type Filter = unknown[];

export function stationFilter(baseFilter: Filter, showWithoutData: boolean): Filter {
  if (showWithoutData) return baseFilter;
  return ["all", baseFilter, ["==", ["get", "hasData"], true], ["==", ["coalesce", ["get", "hasDisplayData"], ["get", "hasData"]], true]];
}

interface PointFeature {
  geometry: { type: "Point"; coordinates: number[] } | null;
  properties: StationProperties;
}

export function maximumStationValue(
  features: Iterable<PointFeature>,
  mode: StationColorMode,
  networks: ReadonlySet<string> | readonly string[],
  ownReading: number | null = null,
): number | null {
  const wanted = networks instanceof Set ? networks : new Set(networks as readonly string[]);
  let maximum: number | null = ownReading !== null && Number.isFinite(ownReading) ? ownReading : null;
  for (const feature of features) {
    const network = feature.properties.stationNetwork ?? "";
    if (network === "S_net" || !wanted.has(network)) continue;
    const value = metricValueOf(feature.properties, mode);
    if (value !== null && (maximum === null || value > maximum)) maximum = value;
  }
  return maximum;
}

// Equirectangular distance: longitude differences shrink with the cosine of the point's latitude.
export function nearestStation<T extends PointFeature>(point: [number, number], features: Iterable<T>): T | null {
  const scale = Math.cos((point[1] * Math.PI) / 180);
  let best: T | null = null;
  let bestDistance = Infinity;
  for (const feature of features) {
    if (!feature.geometry || feature.properties.stationNetwork === "KMA_PEWS") continue;
    const [longitude = 0, latitude = 0] = feature.geometry.coordinates;
    let dx = Math.abs(longitude - point[0]);
    if (dx > 180) dx = 360 - dx;
    const distance = (dx * scale) ** 2 + (latitude - point[1]) ** 2;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = feature;
    }
  }
  return best;
}
