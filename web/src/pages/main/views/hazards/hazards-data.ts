// The weather hazards page's data: the radar manifest, the national hourly
// precipitation ranking, the radar tile address and the ranking's summary
// and bars. Readers throw the page's own error texts.

import type { TextKey } from "@/i18n/text-tables";

export interface RadarFrame {
  time: number;
  path: string;
}

export interface RadarManifest {
  host: string;
  generated: number;
  frames: RadarFrame[];
}

export interface RankItem {
  province: string;
  city: string;
  amount: number;
}

export interface RainRanking {
  observedAt: number;
  items: RankItem[];
}

export class HazardDataError extends Error {
  constructor(readonly key: TextKey) {
    super(key);
  }
}

const MAX_FRAMES = 200;
const MAX_ITEMS = 5000;
const MAX_TEXT = 64;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function readRadarManifest(value: unknown): RadarManifest {
  if (!isObject(value)) throw new HazardDataError("hazards.error.manifestFormat");
  const host = typeof value.host === "string" && value.host.startsWith("https://") ? value.host.replace(/\/$/, "") : null;
  const generated = typeof value.generated === "number" && Number.isFinite(value.generated) ? value.generated : null;
  const past = isObject(value.radar) && Array.isArray(value.radar.past) ? value.radar.past.slice(0, MAX_FRAMES) : [];
  const frames: RadarFrame[] = [];
  for (const frame of past) {
    if (!isObject(frame)) continue;
    const { time, path } = frame;
    if (typeof time !== "number" || !Number.isFinite(time) || typeof path !== "string" || !path.startsWith("/")) continue;
    if (path.length > 256 || /[?#\s]|\.\./.test(path)) continue;
    frames.push({ time, path });
  }
  if (!host || generated === null || frames.length === 0) throw new HazardDataError("hazards.error.manifestEmpty");
  frames.sort((a, b) => a.time - b.time);
  return { host, generated, frames };
}

// A 12-digit key yyyyMMddHHmm in Beijing time (UTC+8) as Unix milliseconds, or null.
export function rankKeyTime(key: string): number | null {
  const match = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})$/.exec(key);
  if (!match) return null;
  const [year, month, day, hour, minute] = match.slice(1).map(Number) as [number, number, number, number, number];
  const at = Date.UTC(year, month - 1, day, hour - 8, minute);
  const check = new Date(at + 8 * 3_600_000);
  if (check.getUTCFullYear() !== year || check.getUTCMonth() !== month - 1 || check.getUTCDate() !== day) return null;
  if (check.getUTCHours() !== hour || check.getUTCMinutes() !== minute) return null;
  return at;
}

function shortText(value: unknown): string {
  return typeof value === "string" ? value.trim().slice(0, MAX_TEXT) : "";
}

export function readRainRanking(value: unknown): RainRanking {
  if (!isObject(value)) throw new HazardDataError("hazards.error.rankFormat");
  const keys = Object.keys(value)
    .filter((key) => /^\d{12}$/.test(key) && isObject(value[key]) && Array.isArray((value[key] as Record<string, unknown>).rainRank))
    .sort()
    .reverse();
  const key = keys[0];
  if (!key) throw new HazardDataError("hazards.error.rankNoData");
  const observedAt = rankKeyTime(key);
  if (observedAt === null) throw new HazardDataError("hazards.error.rankTime");
  const list = ((value[key] as Record<string, unknown>).rainRank as unknown[]).slice(0, MAX_ITEMS);
  const items: RankItem[] = [];
  for (const item of list) {
    if (!isObject(item) || typeof item.value !== "string") continue;
    const amount = Number(item.value.trim());
    if (item.value.trim() === "" || !Number.isFinite(amount)) continue;
    items.push({ province: shortText(item.province), city: shortText(item.city), amount });
  }
  if (items.length === 0) throw new HazardDataError("hazards.error.rankNoStations");
  items.sort((a, b) => b.amount - a.amount);
  return { observedAt, items };
}

export function radarTileUrl(host: string, frame: RadarFrame, smooth: boolean, snow: boolean): string {
  return `${host}${frame.path}/512/{z}/{x}/{y}/2/${smooth ? 1 : 0}_${snow ? 1 : 0}.png`;
}

export function summaryKey(top: number | null): TextKey {
  if (top === null) return "hazards.summary.waiting";
  if (top >= 50) return "hazards.summary.extreme";
  if (top >= 30) return "hazards.summary.heavy";
  if (top >= 10) return "hazards.summary.notable";
  return "hazards.summary.calm";
}

export function barPercent(amount: number, top: number): number {
  if (!(top > 0)) return 4;
  return Math.max(4, Math.min(100, (amount / top) * 100));
}

// The frame to show after a new manifest: the user's older frame while it still exists, else the newest.
export function frameAfterRefresh(frames: RadarFrame[], previous: RadarFrame | null, viewingOlder: boolean): number {
  if (previous && viewingOlder) {
    const index = frames.findIndex((frame) => frame.time === previous.time);
    if (index >= 0) return index;
  }
  return frames.length - 1;
}
