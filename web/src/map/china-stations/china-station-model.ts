// Chinese strong-motion station positions: the list forms, the colours of
// each display mode, and the simulated background PGA (hash, mixing, smooth
// noise and urban weight), all in unsigned 32-bit integer arithmetic.

import { metricColor, STATION_FALLBACK_COLOR } from "@/seismic/intensity-colors";

export type ChinaStationMode = "gray" | "blue" | "historical-pga" | "simulated";
export const CHINA_STATION_MODES: readonly ChinaStationMode[] = ["gray", "blue", "historical-pga", "simulated"];
export const readChinaStationMode = (value: unknown): ChinaStationMode =>
  CHINA_STATION_MODES.includes(value as ChinaStationMode) ? (value as ChinaStationMode) : "gray";

export interface ChinaStation {
  id: string;
  network: string;
  code: string;
  name: string;
  longitude: number;
  latitude: number;
  maxPgaGal: number | null;
  synthetic?: boolean;
}

export type Hotspot = readonly [longitude: number, latitude: number, sigmaKm: number];

export const MAX_CHINA_STATIONS = 40_000;
export const MAX_HOTSPOTS = 5_000;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// Records of the station list (or fill points) form; malformed records are skipped.
export function loadChinaStationList(raw: unknown): ChinaStation[] {
  if (!Array.isArray(raw)) throw new Error("China station list is not a list");
  if (raw.length > MAX_CHINA_STATIONS) throw new Error("China station list is too large");
  const stations: ChinaStation[] = [];
  for (const record of raw) {
    if (!isRecord(record)) continue;
    const { id, network, code, name, longitude, latitude, maxPgaGal } = record;
    if (typeof id !== "string" || typeof network !== "string" || typeof code !== "string" || typeof name !== "string") continue;
    if (!finite(longitude) || !finite(latitude) || Math.abs(latitude) > 90 || Math.abs(longitude) > 180) continue;
    if (maxPgaGal !== null && (!finite(maxPgaGal) || maxPgaGal < 0)) continue;
    stations.push({ id, network, code, name, longitude, latitude, maxPgaGal, ...(record.synthetic === true ? { synthetic: true } : {}) });
  }
  return stations;
}

export function loadHotspots(raw: unknown): Hotspot[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .slice(0, MAX_HOTSPOTS)
    .filter((entry): entry is [number, number, number] => Array.isArray(entry) && entry.length >= 3 && entry.slice(0, 3).every(finite) && entry[2] > 0)
    .map(([longitude, latitude, sigma]) => [longitude, latitude, sigma] as const);
}

// ---------------------------------------------------------------- hashing

const encoder = new TextEncoder();

// FNV-1a, 32 bits, over the text's UTF-8 bytes.
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (const byte of encoder.encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

// A value in [0, 1] from a hash and a key.
export function mix(hash: number, key: number): number {
  let x = Math.imul((hash ^ key) >>> 0, 1597334677) >>> 0;
  x = Math.imul((x ^ (x >>> 16)) >>> 0, 2246822507) >>> 0;
  return ((x ^ (x >>> 13)) >>> 0) / 4294967295;
}

export function smoothNoise(hash: number, t: number, period: number): number {
  const r = Math.floor(t / period);
  const f = t / period - r;
  const s = f * f * (3 - 2 * f);
  return mix(hash, r) * (1 - s) + mix(hash, r + 1) * s;
}

// ---------------------------------------------------------------- colours

export const CHINA_GRAY = STATION_FALLBACK_COLOR;
export const chinaBlue = (): string => metricColor("pga", 0, STATION_FALLBACK_COLOR);
const pgaColor = (pgaGal: number) => metricColor("pga", pgaGal, STATION_FALLBACK_COLOR);

// A fill point's stand-in PGA: the same on every run for the same id.
export const fillPointPga = (id: string): number => 10 ** (0.35 * mix(fnv1a(id), 42) * 5 - 2);

export function historicalColor(station: ChinaStation): string {
  if (station.synthetic) return pgaColor(fillPointPga(station.id));
  return station.maxPgaGal === null ? CHINA_GRAY : pgaColor(station.maxPgaGal);
}

// ---------------------------------------------------------------- simulated PGA

const KM_PER_DEGREE = 111.195;

export class HotspotIndex {
  private readonly cells = new Map<string, Hotspot[]>();
  private readonly weights = new Map<string, number>();

  constructor(hotspots: readonly Hotspot[]) {
    for (const spot of hotspots) {
      const key = `${Math.floor(spot[0])}:${Math.floor(spot[1])}`;
      this.cells.set(key, [...(this.cells.get(key) ?? []), spot]);
    }
  }

  // The largest Gaussian influence of the hotspots in the 3 × 3 one-degree cells around the station (cached).
  weight(station: Pick<ChinaStation, "id" | "longitude" | "latitude">): number {
    const cached = this.weights.get(station.id);
    if (cached !== undefined) return cached;
    let best = 0;
    const cos = Math.cos((station.latitude * Math.PI) / 180);
    const cx = Math.floor(station.longitude);
    const cy = Math.floor(station.latitude);
    for (let dx = -1; dx <= 1; dx += 1) {
      for (let dy = -1; dy <= 1; dy += 1) {
        for (const [longitude, latitude, sigma] of this.cells.get(`${cx + dx}:${cy + dy}`) ?? []) {
          const d2 = ((station.longitude - longitude) * KM_PER_DEGREE * cos) ** 2 + ((station.latitude - latitude) * KM_PER_DEGREE) ** 2;
          best = Math.max(best, Math.exp(-d2 / (2 * sigma * sigma)));
        }
      }
    }
    this.weights.set(station.id, best);
    return best;
  }
}

export function simulatedPga(hash: number, urbanWeight: number, atMs: number): number {
  const t = atMs / 1_000;
  const g = Math.min(
    -0.08,
    -2.1 + 0.45 * mix(hash, 0) + 0.22 * smoothNoise(hash, t, 70) + 0.12 * smoothNoise((hash ^ 1515870810) >>> 0, t, 5) + 1.55 * urbanWeight,
  );
  return Math.round(10 ** g * 1e5) / 1e5;
}

export const simulatedColor = (pgaGal: number): string => pgaColor(pgaGal);

// ---------------------------------------------------------------- labels

export interface ChinaLabelTexts {
  historical: (value: string) => string;
  simulated: (value: string) => string;
  blue: string;
  gray: string;
}

export function chinaStationLabel(station: ChinaStation, mode: ChinaStationMode, texts: ChinaLabelTexts, simulatedPgaGal: number | null): string {
  const first = `${station.name || station.code} · ${station.network}.${station.code}`;
  let second: string;
  if (mode === "historical-pga") second = texts.historical(station.maxPgaGal === null ? "—" : station.maxPgaGal.toFixed(2));
  else if (mode === "simulated") second = texts.simulated((simulatedPgaGal ?? 0).toFixed(3));
  else if (mode === "blue") second = texts.blue;
  else second = texts.gray;
  return `${first}\n${second}`;
}
