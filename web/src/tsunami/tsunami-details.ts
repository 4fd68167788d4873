// Station details of the tsunami bulletin: merging the detail reports of the
// feeds, the stations, estimates and arrivals belonging to the shown
// bulletin, their positions, and the coast segments of its areas.

import { findTsunamiStation, type TsunamiStation, type TsunamiStations } from "@/dmdata/tsunami-stations";
import {
  gradeColour,
  normalisedAreaName,
  type MonitorBulletin,
  type MonitorDetails,
  type TsunamiGrade,
  type WaveReading,
} from "./tsunami-types";

const DETAILS_LIMIT = 32;

function timeOf(text: string | null | undefined): number {
  const ms = text ? Date.parse(text) : Number.NaN;
  return Number.isFinite(ms) ? ms : 0;
}

function newestFirst(a: MonitorDetails, b: MonitorDetails): number {
  return (
    timeOf(b.issuedAt) - timeOf(a.issuedAt) ||
    timeOf(b.publishedAt) - timeOf(a.publishedAt) ||
    Number(b.id.startsWith("dmdata:")) - Number(a.id.startsWith("dmdata:"))
  );
}

// Per "<type>:<event ids>", the newest reports that bring a kind of data not yet covered.
export function mergeDetails(items: MonitorDetails[]): MonitorDetails[] {
  const sorted = [...items].sort(newestFirst);
  const covered = new Map<string, Set<string> | "stopped">();
  const ids = new Set<string>();
  const kept: MonitorDetails[] = [];
  for (const item of sorted) {
    if (kept.length >= DETAILS_LIMIT) break;
    if (ids.has(item.id)) continue;
    ids.add(item.id);
    const key = `${item.type}:${[...item.eventIds].sort().join(",")}`;
    const seen = covered.get(key) ?? new Set<string>();
    if (seen === "stopped") continue;
    if (item.withdrawn) {
      covered.set(key, "stopped");
      kept.push(item);
      continue;
    }
    const brings = (["forecasts", "observations", "estimates"] as const).filter(
      (kind) => (item[kind]?.length ?? 0) > 0 && !seen.has(kind),
    );
    if (brings.length === 0) continue;
    for (const kind of brings) seen.add(kind);
    covered.set(key, seen);
    kept.push(item);
  }
  return kept;
}

export interface MonitorStation {
  key: string;
  code: string;
  name: string;
  area: string;
  offshore: boolean;
  sensor: string;
  forecast: { first: WaveReading | null; highTide: string | null; issuedAt: string } | null;
  observation: { first: WaveReading | null; maximum: WaveReading | null; issuedAt: string } | null;
}

interface StationEstimate {
  code: string;
  name: string;
  first: WaveReading | null;
  maximum: WaveReading | null;
  issuedAt: string;
}

interface StationsFromDetails {
  stations: MonitorStation[];
  estimates: StationEstimate[];
  arrivals: Map<string, { first: WaveReading | null; issuedAt: string }>;
}

function belongs(details: MonitorDetails, bulletin: MonitorBulletin | null): boolean {
  if (!bulletin) return true;
  if (bulletin.eventIds.length > 0 && details.eventIds.length > 0) {
    return details.eventIds.some((id) => bulletin.eventIds.includes(id));
  }
  return timeOf(details.issuedAt) >= timeOf(bulletin.issuedAt);
}

// The stations, estimates and area arrivals of the bulletin's events.
export function tsunamiStationsFromDetails(details: MonitorDetails[], bulletin: MonitorBulletin | null): StationsFromDetails {
  const reports = details.filter((item) => !item.withdrawn && belongs(item, bulletin)).sort(newestFirst);
  const stations = new Map<string, MonitorStation>();
  const forecastTaken = new Set<string>();
  const observationTaken = new Set<string>();
  const station = (record: { code: string; name: string; area: string; offshore: boolean; sensor: string }) => {
    const key = `${record.offshore ? "offshore" : "coast"}:${record.code || record.name}`;
    let entry = stations.get(key);
    if (!entry) {
      entry = { key, code: record.code, name: record.name, area: record.area, offshore: record.offshore, sensor: record.sensor, forecast: null, observation: null };
      stations.set(key, entry);
    } else if (!entry.sensor && record.sensor) entry.sensor = record.sensor;
    return entry;
  };
  let estimates: StationEstimate[] | null = null;
  const arrivals = new Map<string, { first: WaveReading | null; issuedAt: string }>();
  for (const report of reports) {
    if (forecastTaken.has(report.type) === false && (report.forecasts?.length ?? 0) > 0) {
      forecastTaken.add(report.type);
      for (const item of report.forecasts) {
        const entry = station(item);
        if (!entry.forecast) entry.forecast = item.forecast;
      }
    } else for (const item of report.forecasts ?? []) if (!station(item).sensor) station(item).sensor = item.sensor;
    if (observationTaken.has(report.type) === false && (report.observations?.length ?? 0) > 0) {
      observationTaken.add(report.type);
      for (const item of report.observations) {
        const entry = station(item);
        if (!entry.observation) entry.observation = item.observation;
      }
    }
    if (estimates === null && (report.estimates?.length ?? 0) > 0) {
      estimates = report.estimates.map((item) => ({ ...item, issuedAt: report.issuedAt }));
    }
    if (!bulletin || timeOf(report.issuedAt) >= timeOf(bulletin.issuedAt)) {
      for (const arrival of report.arrivals ?? []) {
        const key = normalisedAreaName(arrival.name);
        if (!arrivals.has(key)) arrivals.set(key, { first: arrival.first, issuedAt: report.issuedAt });
      }
    }
  }
  return { stations: [...stations.values()], estimates: estimates ?? [], arrivals };
}

export function tsunamiStationPosition(
  list: TsunamiStations | null,
  code: string,
  time: string | number,
): { longitude: number; latitude: number } | null {
  const found: TsunamiStation | null = findTsunamiStation(list, code, time);
  return found ? { longitude: found.longitude, latitude: found.latitude } : null;
}

export interface CoastFeature {
  type: "Feature";
  properties: { code: string; name: string; grade: TsunamiGrade; colour: string };
  geometry: unknown;
}

// The coast features of the areas, coloured by grade; the others are dropped.
export function tsunamiCoastFeatures(
  coasts: { features?: unknown[] } | null,
  areas: ReadonlyArray<{ name: string; code: string; grade: TsunamiGrade }>,
  colour: (grade: TsunamiGrade) => string = gradeColour,
): CoastFeature[] {
  if (!coasts || !Array.isArray(coasts.features)) return [];
  const byCode = new Map(areas.filter((area) => area.code).map((area) => [area.code, area]));
  const byName = new Map(areas.map((area) => [normalisedAreaName(area.name), area]));
  const out: CoastFeature[] = [];
  for (const feature of coasts.features) {
    const properties = (feature as { properties?: { code?: unknown; name?: unknown } })?.properties;
    if (!properties) continue;
    const code = typeof properties.code === "string" ? properties.code : "";
    const name = typeof properties.name === "string" ? properties.name : "";
    const area = byCode.get(code) ?? byName.get(normalisedAreaName(name));
    if (!area) continue;
    out.push({
      type: "Feature",
      properties: { code, name: area.name, grade: area.grade, colour: colour(area.grade) },
      geometry: (feature as { geometry?: unknown }).geometry,
    });
  }
  return out;
}
