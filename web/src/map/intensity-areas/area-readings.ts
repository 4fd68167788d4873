// One reading per filled area: the highest intensity its stations measure
// (without a warning) or the intensity expected there (during one), in the
// display scale.
import {
  estimateIntensityAt,
  greatCircleKm,
  isEventActive,
  type EstimateEvent,
} from "../../seismic/eew-intensity-estimate";
import { csisFromLogPgv, jmaIntensityFromLogPgv, logPgvForArrival } from "../../seismic/estimate/intensity-models";
import { jshisFactorAt } from "../../seismic/estimate/site-factors";
import {
  convertIntensity,
  jmaClassOf,
  JMA_CLASSES,
  levelRecord,
  parseJmaClass,
  type DisplayScale,
  type IntensityRecord,
  type JmaClass,
} from "../../seismic/intensity-scales";
import type { IndexedArea, IntensityAreaSet, AreaFileName } from "./area-set";
import { isMainlandArea } from "./area-set";

export type ReadingMode = "observed" | "estimated" | "demo";

export interface AreaReading {
  id: string;
  grade: string;
  color: string;
  mode: ReadingMode;
  forecastSource?: "local" | "dmdata";
  // JMA class equivalent, for the camera.
  jmaClass: JmaClass;
  record: IntensityRecord;
}

export interface OfficialForecast {
  eventId: string;
  revision: number | string;
  openMaximum: boolean;
  // JMA area code → JMA class.
  grades: Record<string, string>;
}

export interface AreaEvent extends EstimateEvent {
  revision?: number | string | null;
  isDemo?: boolean;
}

export interface AreaStation {
  id: string;
  geometry: { coordinates: number[] } | null;
  properties: {
    stationNetwork?: string;
    hasData?: boolean;
    updatedAt?: string | number;
    surfaceIntensity?: string | number;
    instrumentalIntensity?: number;
    [key: string]: unknown;
  };
}

const STATION_MAX_AGE_MS = 30_000;
const STATION_MAX_AHEAD_MS = 10_000;
const OBSERVED_MINIMUM = 0.5;

function finite(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

function timeMs(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string") return Date.parse(value);
  return Number.NaN;
}

// The network of the historical strong-motion records a replay scene plays
// (the Wenchuan stations, in China).
export const HISTORICAL_STATION_NETWORK = "HISTORICAL_STRONG_MOTION";

function stationFile(network: string | undefined): AreaFileName {
  if (network === "KMA_PEWS") return "korea";
  if (network === "TREM" || network === "PALERT" || network === HISTORICAL_STATION_NETWORK) return "china";
  return "japan";
}

function classOrder(jmaClass: JmaClass): number {
  return JMA_CLASSES.indexOf(jmaClass);
}

function displayRecord(jmaClass: JmaClass, scale: DisplayScale): IntensityRecord | null {
  return convertIntensity(jmaClass, "jma", scale);
}

// JMA-equivalent class of a display record (for the camera and for ordering).
function jmaClassOfRecord(record: IntensityRecord): JmaClass {
  if (record.scale === "jma") return parseJmaClass(record.value) ?? "0";
  const converted = convertIntensity(record.numericLevel, record.scale, "jma");
  return converted ? (parseJmaClass(converted.value) ?? "0") : "0";
}

function rankOf(record: IntensityRecord, scale: DisplayScale): number {
  return scale === "jma" ? classOrder(parseJmaClass(record.value) ?? "0") : record.numericLevel;
}

function depthOf(event: AreaEvent): number | null {
  const depth = event.regionalDepthKm ?? event.depthKm;
  return typeof depth === "number" && Number.isFinite(depth) && depth >= 0 ? depth : null;
}

export class AreaReadings {
  private readonly stationAreas = new Map<string, string | null>();
  private readonly estimateCache = new Map<string, IntensityRecord | null>();

  constructor(private readonly areas: IntensityAreaSet) {}

  private stationArea(station: AreaStation): IndexedArea | null {
    const [longitude, latitude] = station.geometry?.coordinates ?? [];
    if (typeof longitude !== "number" || typeof latitude !== "number") return null;
    const file = stationFile(station.properties.stationNetwork);
    const key = `${station.id}|${longitude}|${latitude}|${file}`;
    let id = this.stationAreas.get(key);
    if (id === undefined) {
      id = this.areas.areaAt(longitude, latitude, file)?.id ?? null;
      if (this.stationAreas.size > 20_000) this.stationAreas.clear();
      this.stationAreas.set(key, id);
    }
    return id === null ? null : (this.areas.area(id) ?? null);
  }

  observed(stations: readonly AreaStation[], nowMs: number, scale: DisplayScale): AreaReading[] {
    const maxima = new Map<string, number>();
    for (const station of stations) {
      const properties = station.properties;
      if (properties.stationNetwork === "S_net" || properties.hasData === false) continue;
      const updated = timeMs(properties.updatedAt);
      if (!Number.isFinite(updated) || nowMs - updated > STATION_MAX_AGE_MS || updated - nowMs > STATION_MAX_AHEAD_MS) continue;
      const value = finite(properties.surfaceIntensity) ?? finite(properties.instrumentalIntensity);
      if (value === null || value < OBSERVED_MINIMUM) continue;
      const area = this.stationArea(station);
      if (!area) continue;
      if ((maxima.get(area.id) ?? -Infinity) < value) maxima.set(area.id, value);
    }
    const readings: AreaReading[] = [];
    for (const [id, value] of maxima) {
      const jmaClass = jmaClassOf(value);
      if (!jmaClass || jmaClass === "0") continue;
      const record = displayRecord(jmaClass, scale);
      if (record) readings.push({ id, grade: record.value, color: record.color, mode: "observed", jmaClass, record });
    }
    return readings.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  }

  // The estimate of one event for one area (cached by the event's figures and the radius).
  areaEstimate(event: AreaEvent, area: IndexedArea, scale: DisplayScale, radiusKm: number, official: OfficialForecast | null): IntensityRecord | null {
    const depth = depthOf(event);
    if (depth === null || !Number.isFinite(event.magnitude)) return null;
    const isOfficial = !!official && official.eventId === event.id && String(official.revision) === String(event.revision ?? "");
    const key = [area.id, event.latitude, event.longitude, event.magnitude, event.depthKm, event.regionalDepthKm ?? "", radiusKm, scale, isOfficial, official?.openMaximum ?? "", event.jmaMaximumGrade ?? ""].join("|");
    if (this.estimateCache.has(key)) return this.estimateCache.get(key)!;
    const value = this.computeEstimate(event, area, depth, scale, radiusKm, isOfficial, official);
    if (this.estimateCache.size > 50_000) this.estimateCache.clear();
    this.estimateCache.set(key, value);
    return value;
  }

  private computeEstimate(
    event: AreaEvent, area: IndexedArea, depth: number, scale: DisplayScale, radiusKm: number, isOfficial: boolean, official: OfficialForecast | null,
  ): IntensityRecord | null {
    const epicentreInside = this.areas.contains(area, event.longitude, event.latitude);
    const point: [number, number] = epicentreInside ? [event.longitude, event.latitude] : area.center;
    const within = (longitude: number, latitude: number) => {
      const distance = greatCircleKm(event.latitude, event.longitude, latitude, longitude);
      return radiusKm > 0 && distance > radiusKm ? null : distance;
    };
    const japan = area.id.startsWith("JP-");
    if (scale === "mmi" && !isOfficial) {
      const distance = within(point[0], point[1]);
      if (distance === null) return null;
      const estimate = estimateIntensityAt({ ...event, depthKm: depth }, distance, { longitude: point[0], latitude: point[1] }, "mmi");
      return estimate.intensity && estimate.intensity.numericLevel > 1 ? estimate.intensity : null;
    }
    const mainland = isMainlandArea(area);
    // Sites: [longitude, latitude, factor | null].
    const sites: [number, number, number | null][] = [];
    const own = this.areas.sitesOf(area);
    if (Array.isArray(own)) {
      for (const site of own) sites.push([site[0], site[1], site[2] ?? null]);
      if (epicentreInside) sites.push([event.longitude, event.latitude, this.areas.siteFactorAt(area, event.longitude, event.latitude)]);
    } else if (typeof own === "number") {
      sites.push([area.center[0], area.center[1], own]);
      if (epicentreInside) sites.push([event.longitude, event.latitude, own]);
    } else {
      sites.push([point[0], point[1], japan ? jshisFactorAt({ longitude: point[0], latitude: point[1] }) : null]);
    }
    let bestLogPgv = -Infinity;
    let bestCsis = -Infinity;
    for (const [longitude, latitude, factor] of sites) {
      const distance = within(longitude, latitude);
      if (distance === null) continue;
      const logPgv = logPgvForArrival(event.magnitude, distance, depth, factor ?? 1);
      if (logPgv === null) continue;
      bestLogPgv = Math.max(bestLogPgv, logPgv);
      if (mainland) bestCsis = Math.max(bestCsis, csisFromLogPgv(logPgv, { magnitude: event.magnitude, distanceKm: distance, depthKm: depth }));
    }
    if (bestLogPgv === -Infinity) return null;
    if (scale === "csis") {
      const csis = mainland ? bestCsis : csisFromLogPgv(bestLogPgv, null);
      return levelRecord(csis, "csis", false);
    }
    let jmaClass = jmaClassOf(jmaIntensityFromLogPgv(bestLogPgv));
    if (!jmaClass || jmaClass === "0") return null;
    const cap = parseJmaClass(event.jmaMaximumGrade);
    if (japan && cap && !(isOfficial && official?.openMaximum) && classOrder(jmaClass) > classOrder(cap)) jmaClass = cap;
    if (jmaClass === "0") return null;
    const record = displayRecord(jmaClass, scale);
    // The official event in MMI mode: the class path, shown in MMI.
    return record;
  }

  forecast(events: readonly AreaEvent[], nowMs: number, scale: DisplayScale, radiusKm: number, official: OfficialForecast | null): AreaReading[] {
    const active = events.filter((event) => isEventActive(event, nowMs));
    const results = new Map<string, AreaReading>();
    if (official) {
      for (const [code, grade] of Object.entries(official.grades)) {
        const jmaClass = parseJmaClass(grade);
        const area = this.areas.area(`JP-${code}`);
        if (!jmaClass || jmaClass === "0" || !area) continue;
        const record = displayRecord(jmaClass, scale);
        if (record) results.set(area.id, { id: area.id, grade: record.value, color: record.color, mode: "estimated", forecastSource: "dmdata", jmaClass, record });
      }
    }
    for (const event of active) {
      const isOfficialEvent = !!official && !event.isTest && official.eventId === event.id && String(official.revision) === String(event.revision ?? "");
      const mode: ReadingMode = event.isTest || event.isDemo ? "demo" : "estimated";
      for (const area of this.areas.areas) {
        const current = results.get(area.id);
        if (isOfficialEvent && current?.forecastSource === "dmdata") continue;
        const record = this.areaEstimate(event, area, scale, radiusKm, official);
        if (!record) continue;
        if (current && rankOf(current.record, scale) >= rankOf(record, scale)) continue;
        results.set(area.id, { id: area.id, grade: record.value, color: record.color, mode, forecastSource: "local", jmaClass: jmaClassOfRecord(record), record });
      }
    }
    return [...results.values()].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  }

  // Algorithm: observed fill without warnings, forecast fill with them.
  readings(stations: readonly AreaStation[], events: readonly AreaEvent[], nowMs: number, scale: DisplayScale, radiusKm: number, official: OfficialForecast | null): AreaReading[] {
    const anyActive = events.some((event) => isEventActive(event, nowMs));
    if (!anyActive && !official) return this.observed(stations, nowMs, scale);
    return this.forecast(events, nowMs, scale, radiusKm, official);
  }
}

// JMA-equivalent intensity of a class for the camera.
export const CAMERA_INTENSITY: Readonly<Record<JmaClass, number>> = {
  "0": 0, "1": 1, "2": 2, "3": 3, "4": 4, "5-": 4.5, "5+": 5, "6-": 5.5, "6+": 6, "7": 7,
};
