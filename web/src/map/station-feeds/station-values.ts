// Turning each source's data into station feature values: NIED readings (from
// the hub's envelopes or the page's own image sampling), KMA PEWS readings,
// TREM and P-Alert frames, and the Yahoo code table. Plain functions; the
// display fields are filled afterwards by applyStationDisplay.

import type { KmaPewsReading, NiedLayer } from "@/platform/contracts";
import { jmaClassOf } from "@/seismic/intensity-scales";
import { niedColorAtIntensity } from "@/seismic/nied-color-scale";
import { STATION_FALLBACK_COLOR } from "@/seismic/intensity-colors";
import type { StationProperties } from "../station-display";
import { EMPTY_STATION_VALUES, type StationFeature } from "../station-lists";
import { stationFeedText } from "./feed-texts";

const NO_VALUE = "---";
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// ---------------------------------------------------------------- NIED

interface NiedValue {
  layer: NiedLayer;
  intensity: number | null;
  color: string | null;
  pgaGal?: number | null;
  frameTime: string | null;
}

// Writes one layer's value of one station (its derived fields come after all values).
export function applyNiedValue(properties: StationProperties, value: NiedValue): void {
  const frameTime = value.frameTime ?? "";
  if (value.layer === "pga-surface" || value.layer === "pga-underground") {
    const key = value.layer === "pga-surface" ? "surfacePgaGal" : "undergroundPgaGal";
    if (isFiniteNumber(value.pgaGal) && value.pgaGal >= 0) properties[key] = value.pgaGal;
    else delete properties[key];
    properties.pgaUpdatedAt = frameTime;
    return;
  }
  const surface = value.layer === "surface";
  const text = isFiniteNumber(value.intensity) ? value.intensity.toFixed(1) : NO_VALUE;
  properties[surface ? "surfaceIntensity" : "undergroundIntensity"] = text;
  const colorKey = surface ? "surfaceColor" : "undergroundColor";
  if (isFiniteNumber(value.intensity) && value.color) properties[colorKey] = value.color;
  else delete properties[colorKey];
  properties.updatedAt = frameTime;
}

const numeric = (text: unknown): number | null => {
  if (typeof text !== "string" || text === NO_VALUE) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
};

// The fields that follow from a NIED station's layer values.
export function finishNiedStation(properties: StationProperties, source: string): void {
  const surface = numeric(properties.surfaceIntensity);
  const underground = numeric(properties.undergroundIntensity);
  properties.intensity = surface === null ? NO_VALUE : surface.toFixed(1);
  if (surface === null) delete properties.instrumentalIntensity;
  else properties.instrumentalIntensity = surface;
  properties.hasData = surface !== null || underground !== null;
  properties.stationColor = (properties.surfaceColor as string | undefined) ?? (properties.undergroundColor as string | undefined) ?? STATION_FALLBACK_COLOR;
  properties.status = properties.hasData ? "observed" : "planned";
  properties.sourceName = `NIED ${source}`;
  properties.measurementTimeVerified = true;
}

// ---------------------------------------------------------------- Yahoo code table

export const YAHOO_CODE_COUNT = 21;

// Code 0 is "no shaking felt"; each step is half an intensity unit.
export function yahooCodeIntensity(code: number): number {
  return code === 0 ? -3 : Math.max(-2.9, (code - 7) / 2);
}

export function yahooCodeLabel(code: number): string {
  const jmaClass = jmaClassOf(yahooCodeIntensity(code)) ?? "0";
  return `JMA ${jmaClass} · Yahoo ${code}/20`;
}

export function yahooCodeColor(code: number): string {
  return niedColorAtIntensity(yahooCodeIntensity(code));
}

// ---------------------------------------------------------------- KMA PEWS

const KMA_PEWS_PGA_GAL: Readonly<Record<number, number>> = Object.freeze({
  0: 0,
  1: 0,
  12: 0.1,
  13: 0.2,
  14: 0.35,
  2: 0.686,
  3: 2.254,
  4: 7.448,
  5: 25.088,
  6: 67.228,
  7: 144.354,
  8: 310.268,
  9: 666.498,
  10: 1432.172,
  11: 2000,
});
const KMA_UNAVAILABLE_CODES = new Set([12, 13, 14]);

// Instrumental intensity from PGA (gal); −3 for no acceleration, none below zero.
export function intensityFromPga(pgaGal: number): number | null {
  if (!isFiniteNumber(pgaGal) || pgaGal < 0) return null;
  return pgaGal === 0 ? -3 : 2 * Math.log10(pgaGal) + 0.94;
}

// The reading's PGA when it counts, else null.
export function kmaReadingPga(reading: KmaPewsReading): number | null {
  const code = reading.rawCode;
  if (!Object.hasOwn(KMA_PEWS_PGA_GAL, code)) return null;
  if (reading.status === "reserved") return null;
  if (reading.status === "unavailable" && !KMA_UNAVAILABLE_CODES.has(code)) return null;
  return isFiniteNumber(reading.pgaGal) && reading.pgaGal >= 0 ? reading.pgaGal : KMA_PEWS_PGA_GAL[code]!;
}

const kmaIndex = (index: number) => String(index).padStart(3, "0");

export function kmaStationFeature(reading: KmaPewsReading, frameTime: string): StationFeature {
  const id = `kma-pews-${kmaIndex(reading.index)}`;
  const pgaGal = kmaReadingPga(reading);
  const intensity = pgaGal === null ? null : intensityFromPga(pgaGal);
  const valued = intensity !== null;
  const parts = ["KMA PEWS", `${stationFeedText("mapPage.rawCode")} ${reading.rawCode}`];
  if (valued) parts.push(stationFeedText("mapPage.kmaEstimated"));
  const properties: StationProperties = {
    ...EMPTY_STATION_VALUES,
    id,
    kind: "kma-pews-station",
    title: `KMA-${reading.index}`,
    summary: parts.join(" · "),
    stationNetwork: "KMA_PEWS",
    stationCode: kmaIndex(reading.index),
    status: valued ? "observed" : "planned",
    sourceName: "KMA PEWS",
    updatedAt: frameTime,
    intensity: valued ? (jmaClassOf(intensity) ?? "0") : NO_VALUE,
    surfaceIntensity: valued ? intensity.toFixed(2) : NO_VALUE,
    rawIntensityLabel: reading.label,
    rawIntensityCode: reading.rawCode,
    hasData: valued,
    measurementTimeVerified: true,
  };
  if (valued) {
    properties.instrumentalIntensity = intensity;
    properties.pgaGal = pgaGal!;
    properties.pgaEstimated = true;
    properties.pgaSource = "estimated";
  }
  return { type: "Feature", id, geometry: { type: "Point", coordinates: [reading.longitude, reading.latitude] }, properties };
}

export function kmaStationFeatures(frame: { frameTime: string | null; readings: readonly KmaPewsReading[] }): StationFeature[] {
  const features: StationFeature[] = [];
  for (const reading of frame.readings) {
    if (!Number.isInteger(reading.index) || !isFiniteNumber(reading.latitude) || !isFiniteNumber(reading.longitude)) continue;
    if (Math.abs(reading.latitude) > 90 || Math.abs(reading.longitude) > 180) continue;
    features.push(kmaStationFeature(reading, frame.frameTime ?? ""));
  }
  return features;
}

// ---------------------------------------------------------------- TREM and P-Alert

export type TaiwanSource = "trem" | "palert";

export interface TaiwanStation {
  code: string;
  name: string;
  latitude: number;
  longitude: number;
}

interface TaiwanFrame {
  frameTime: string;
  // Station code -> values the frame carries for it.
  values: Map<string, { pgaGal: number | null; intensity: number | null }>;
  stations: ReadonlyMap<string, TaiwanStation>;
}

export function taiwanStationFeatures(source: TaiwanSource, frame: TaiwanFrame): StationFeature[] {
  const features: StationFeature[] = [];
  const network = source === "trem" ? "TREM" : "PALERT";
  const label = source === "trem" ? "TREM" : "P Alert";
  for (const [code, value] of frame.values) {
    const station = frame.stations.get(code);
    if (!station) continue;
    const id = `${source}-${code}`;
    const summary = [label, station.name];
    if (source === "palert") summary.push(stationFeedText("mapPage.palertEstimated"));
    const intensity = value.intensity;
    const valued = intensity !== null || value.pgaGal !== null;
    const properties: StationProperties = {
      ...EMPTY_STATION_VALUES,
      id,
      kind: "taiwan-station",
      title: station.name,
      summary: summary.join(" · "),
      stationNetwork: network,
      stationCode: code,
      status: valued ? "observed" : "planned",
      sourceName: label,
      updatedAt: frame.frameTime,
      intensity: intensity === null ? NO_VALUE : intensity.toFixed(1),
      surfaceIntensity: intensity === null ? NO_VALUE : intensity.toFixed(2),
      hasData: valued,
      measurementTimeVerified: true,
    };
    if (intensity !== null) {
      properties.instrumentalIntensity = intensity;
      properties.stationColor = niedColorAtIntensity(intensity);
    }
    if (value.pgaGal !== null) {
      properties.pgaGal = value.pgaGal;
      properties.pgaSource = "station";
    }
    features.push({ type: "Feature", id, geometry: { type: "Point", coordinates: [station.longitude, station.latitude] }, properties });
  }
  return features;
}
