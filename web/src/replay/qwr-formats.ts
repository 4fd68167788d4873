// The outside formats a replay package may carry, turned into replay frames:
// Wolfx and NIED early-warning messages, and the station frames of KMA PEWS,
// Wolfx Seis-NET, TREM, P-Alert, S-net and the NIED images. Each reader takes
// one timeline record and the item time, and fails with a replay-invalid
// error naming what was wrong. The station conversions are the live feeds'
// own, so a replayed station looks as it did live.

import type { KmaPewsReading } from "@/platform/contracts";
import { parseWolfxEewMessage } from "@/eew/wolfx-eew-parser";
import type { WarningRevision } from "@/eew/warning-types";
import type { StationProperties } from "@/map/station-display";
import { EMPTY_STATION_VALUES, type StationFeature } from "@/map/station-lists";
import { sampleNiedImage, type NiedImageLayer, type NiedMetric, type Pixels } from "@/map/station-feeds/nied-images";
import { applyNiedValue, finishNiedStation, kmaStationFeatures } from "@/map/station-feeds/station-values";
import { palertFrameFeatures, tremFrameFeatures, type TaiwanLists } from "@/map/station-feeds/taiwan-frames";
import type { TaiwanStation } from "@/map/station-feeds/station-values";
import { niedColorAtIntensity } from "@/seismic/nied-color-scale";
import { STATION_FALLBACK_COLOR } from "@/seismic/intensity-colors";
import { QwrTextError, isQwrError, isRecord, isValidTimeMs } from "./qwr-package";

// Invalid replay data; `reason` (simplified Chinese) is shown as written.
export function replayInvalid(reason: string): QwrTextError {
  return new QwrTextError("replay.replayInvalid", { reason });
}

export const isReplayInvalid = (reason: unknown): boolean => reason instanceof QwrTextError && reason.key === "replay.replayInvalid";

const NO_VALUE = "---";
const MAX_FRAME_READINGS = 20_000;
const MAX_NIED_IMAGES = 4;
// A base64 GIF above this is not a NIED map image.
const MAX_IMAGE_BASE64 = 4 * 1024 * 1024;

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const fixed = (value: number, digits: number) => Number(value.toFixed(digits));
const isoOf = (ms: number) => new Date(ms).toISOString();

// "2026/07/28 16:27:15", "2026-07-28 16:27:15" or fourteen digits, in the
// given zone unless the text names one; milliseconds are also taken.
export function zonedTimeOf(value: unknown, offset: string): number | null {
  if (isValidTimeMs(value)) return value;
  if (typeof value !== "string") return null;
  const text = value.trim();
  if (text === "" || text.length > 64) return null;
  const digits = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})$/.exec(text);
  const normal = digits
    ? `${digits[1]}-${digits[2]}-${digits[3]}T${digits[4]}:${digits[5]}:${digits[6]}`
    : text.replace(/\//g, "-").replace(/^(\d{4}-\d{1,2}-\d{1,2})[ T]/, "$1T").replace(/-(\d)(?=[-T])/g, "-0$1");
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$/i.test(normal)) return null;
  const zoned = /(Z|[+-]\d{2}:?\d{2})$/i.test(normal) ? normal : `${normal}${offset}`;
  const ms = Date.parse(zoned);
  return Number.isFinite(ms) ? ms : null;
}

// ---------------------------------------------------------------- early warnings

// A Wolfx EEW message replayed with the item time as its receive time.
export function wolfxEewWarning(message: unknown, itemAt: number): WarningRevision | null {
  if (!isRecord(message)) return null;
  const announced = message.AnnouncedTime ?? message.ReportTime;
  if (announced === undefined || announced === null || announced === "") throw replayInvalid("EEW 缺少原始发报时间");
  return parseWolfxEewMessage(message, itemAt);
}

const NIED_EEW_SOURCE = { id: "nied-eew-history", name: "NIED / JMA", kind: "nied", homepageUrl: "https://www.kyoshin.bosai.go.jp/", attributionRequired: true } as const;

const textOf = (value: unknown): string => (typeof value === "string" ? value.trim() : isFiniteNumber(value) ? String(value) : "");
const flagOf = (value: unknown): boolean => value === true || value === "true" || value === "1" || value === 1;

// A NIED EEW history record (the image server's EEW JSON) as a JMA warning;
// null for a training record.
export function niedEewWarning(record: unknown, itemAt: number): WarningRevision | null {
  if (!isRecord(record)) return null;
  if (flagOf(record.is_training)) return null;
  const cancelled = flagOf(record.is_cancel);
  const reportAt = zonedTimeOf(record.report_time, "+09:00");
  if (reportAt === null || reportAt > itemAt) throw replayInvalid("EEW 字段或发报时间错误");
  const originAt = zonedTimeOf(record.origin_time, "+09:00");
  if (!cancelled && (originAt === null || originAt > reportAt)) throw replayInvalid("EEW 字段或发报时间错误");
  const message: Record<string, unknown> = {
    type: "jma_eew",
    EventID: textOf(record.report_id),
    Serial: textOf(record.report_num),
    AnnouncedTime: isoOf(reportAt),
    Hypocenter: textOf(record.region_name),
    Latitude: record.latitude,
    Longitude: record.longitude,
    Depth: textOf(record.depth).replace(/km$/i, ""),
    Magunitude: record.magunitude ?? record.magnitude,
    MaxIntensity: textOf(record.calcintensity),
    isWarn: textOf(record.alertflg) === "警報",
    isFinal: flagOf(record.is_final),
    isCancel: cancelled,
  };
  if (originAt !== null) message.OriginTime = isoOf(originAt);
  const warning = parseWolfxEewMessage(message, itemAt);
  if (!warning) return null;
  warning.source = { ...NIED_EEW_SOURCE };
  warning.rawSourceLabel = "JMA / NIED";
  return warning;
}

// ---------------------------------------------------------------- KMA PEWS

export function kmaFrameFeatures(frame: unknown, itemAt: number): { at: number; features: StationFeature[] } {
  if (!isRecord(frame) || !Array.isArray(frame.readings) || frame.readings.length > MAX_FRAME_READINGS) throw replayInvalid("KMA 帧无效");
  const frameAt = zonedTimeOf(frame.frameTime, "Z");
  if (frameAt === null || !frame.readings.every(isRecord)) throw replayInvalid("KMA 帧无效");
  const readings = frame.readings as unknown as KmaPewsReading[];
  return { at: itemAt, features: kmaStationFeatures({ frameTime: isoOf(frameAt), readings }) };
}

// ---------------------------------------------------------------- Wolfx Seis-NET

interface StationChange {
  features: StationFeature[];
  removedStationIds?: string[];
}

// One Wolfx Seis-NET station message; null for keep-alive messages.
export function wolfxSeisChange(message: unknown, now: number): StationChange | null {
  if (!isRecord(message)) throw replayInvalid("Wolfx 台站记录无效");
  const type = message.type;
  if (type === "heartbeat" || type === "pong") return null;
  if (message.High_Precision !== true) {
    if (typeof type !== "string" || type === "") throw replayInvalid("Wolfx 台站记录无效");
    return { features: [], removedStationIds: [`wolfx-seis-${type}`] };
  }
  const updatedAt = zonedTimeOf(message.update_at, "+09:00") ?? zonedTimeOf(message.create_at, "+09:00");
  if (updatedAt === null) throw replayInvalid("Wolfx 台站缺少观测时间");
  const feature = wolfxSeisFeature(message, now);
  if (!feature) throw replayInvalid("Wolfx 台站记录无效");
  return { features: [feature] };
}

function wolfxSeisFeature(message: Record<string, unknown>, now: number): StationFeature | null {
  const { type, latitude, longitude, PGA: pga } = message;
  if (message.High_Precision !== true || typeof type !== "string" || type === "" || type.length > 128) return null;
  if (!isFiniteNumber(latitude) || !isFiniteNumber(longitude) || !isFiniteNumber(pga)) return null;
  if (Math.abs(latitude) > 90 || Math.abs(longitude) > 180) return null;
  const id = `wolfx-seis-${type}`;
  const region = typeof message.region === "string" ? message.region.trim().slice(0, 200) : "";
  const calculated = isFiniteNumber(message.CalcShindo) ? message.CalcShindo : null;
  const calculatedText = calculated === null ? NO_VALUE : calculated.toFixed(1);
  const shindo = typeof message.Shindo === "string" ? message.Shindo.trim() : message.Shindo;
  const updatedAt = zonedTimeOf(message.update_at, "+09:00") ?? zonedTimeOf(message.create_at, "+09:00");
  const properties: StationProperties = {
    ...EMPTY_STATION_VALUES,
    id,
    kind: "wolfx-seis-station",
    title: region !== "" ? region : `Wolfx ${type.slice(0, 8)}`,
    summary: `Wolfx Seis-NET 实时观测点 · PGA ${pga} gal · 计测震度 ${calculatedText}`,
    stationNetwork: "WOLFX_SEIS_NET",
    stationCode: type,
    stationRegion: region,
    status: "observed",
    sourceName: "Wolfx Seis-NET",
    updatedAt: isoOf(updatedAt ?? now),
    measurementTimeVerified: updatedAt !== null,
    pgaGal: fixed(pga, 3),
    acceleration: `${pga.toFixed(3)} gal`,
    surfaceIntensity: calculatedText,
    intensity: typeof shindo === "string" && shindo !== "" ? shindo : isFiniteNumber(shindo) ? String(shindo) : calculatedText,
    intensityScale: "JMA",
    stationColor: niedColorAtIntensity(calculated ?? 0),
    hasData: true,
    isSuspended: Array.isArray(message.error_code) && message.error_code.length > 0,
    participatesInReaction: true,
  };
  if (isFiniteNumber(message.Max_PGA)) properties.maxPgaGal = fixed(message.Max_PGA, 3);
  if (calculated !== null) properties.instrumentalIntensity = calculated;
  return { type: "Feature", id, geometry: { type: "Point", coordinates: [longitude, latitude] }, properties };
}

// ---------------------------------------------------------------- TREM and P-Alert

export function taiwanFrameFeatures(source: "trem" | "palert", frame: unknown, lists: TaiwanLists): StationFeature[] {
  const frameAt = isRecord(frame) ? (isFiniteNumber(frame.frameTime) ? (isValidTimeMs(frame.frameTime) ? frame.frameTime : null) : zonedTimeOf(frame.frameTime, "+08:00")) : null;
  if (!isRecord(frame) || frameAt === null) throw replayInvalid("台湾台站缺少观测时间");
  const frameTime = isoOf(frameAt);
  const metadata = typeof frame.stationMetadata === "string" ? frame.stationMetadata : null;
  return source === "trem" ? tremFrameFeatures(frame.payload, frameTime, metadata, lists) : palertFrameFeatures(frame.payload, frameTime, lists);
}

export function emptyTaiwanLists(tremBuiltIn: Map<string, TaiwanStation> = new Map(), palertBuiltIn: Map<string, TaiwanStation> = new Map()): TaiwanLists {
  return { tremMetadata: null, tremBuiltIn, palertBuiltIn };
}

// ---------------------------------------------------------------- S-net

// Every station of the list, valued by the frame's reading or shown without data.
export function snetFrameFeatures(frame: unknown, stations: readonly StationFeature[]): StationFeature[] {
  if (!isRecord(frame) || !Array.isArray(frame.readings) || frame.readings.length > MAX_FRAME_READINGS) throw replayInvalid("S-net 帧无效");
  const frameAt = zonedTimeOf(frame.frameTime, "Z");
  if (frameAt === null) throw replayInvalid("S-net 帧无效");
  const readings = new Map<string, number>();
  for (const reading of frame.readings) {
    if (!isRecord(reading) || typeof reading.code !== "string") throw replayInvalid("S-net 帧无效");
    if (!isFiniteNumber(reading.intensity)) throw replayInvalid("S-net 震度无效");
    readings.set(reading.code, reading.intensity);
  }
  const frameTime = isoOf(frameAt);
  return stations.map((station) => {
    const p: StationProperties = { ...station.properties, ...EMPTY_STATION_VALUES, id: station.id, kind: station.properties.kind, title: station.properties.title, sourceName: station.properties.sourceName };
    const intensity = readings.get(String(station.properties.stationCode ?? ""));
    if (intensity === undefined) {
      p.stationColor = STATION_FALLBACK_COLOR;
      delete p.surfaceColor;
      delete p.instrumentalIntensity;
    } else {
      const color = niedColorAtIntensity(intensity);
      p.surfaceIntensity = p.intensity = intensity.toFixed(1);
      p.instrumentalIntensity = intensity;
      p.surfaceColor = p.stationColor = color;
      p.hasData = true;
      p.status = "observed";
      p.updatedAt = frameTime;
      p.measurementTimeVerified = true;
    }
    return { type: "Feature", id: station.id, geometry: station.geometry, properties: p };
  });
}

// ---------------------------------------------------------------- NIED images

export type ImageDecoder = (bytes: Uint8Array) => Promise<Pixels>;

export interface NiedImageInput {
  layer: NiedImageLayer;
  metric: NiedMetric;
  base64: string;
}

const NIED_LAYERS = ["surface", "underground"];
const NIED_METRICS = ["pga", "intensity"];

export function niedFrameImages(frame: unknown): NiedImageInput[] {
  if (!isRecord(frame) || !Array.isArray(frame.images) || frame.images.length > MAX_NIED_IMAGES) throw replayInvalid("NIED 帧无效");
  const images: NiedImageInput[] = [];
  for (const image of frame.images) {
    if (!isRecord(image) || !NIED_LAYERS.includes(image.layer as string) || !NIED_METRICS.includes(image.metric as string)) throw replayInvalid("NIED 帧无效");
    if (typeof image.base64 !== "string" || image.base64 === "") continue;
    images.push({ layer: image.layer as NiedImageLayer, metric: image.metric as NiedMetric, base64: image.base64 });
  }
  return images;
}

export function base64Bytes(text: string): Uint8Array {
  if (text.length > MAX_IMAGE_BASE64) throw replayInvalid("NIED 图像解码失败");
  const body = text.replace(/^data:[^,]*,/, "").replace(/\s+/g, "");
  let binary: string;
  try {
    binary = atob(body);
  } catch {
    throw replayInvalid("NIED 图像解码失败");
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

interface DecodedNiedImage {
  layer: NiedImageLayer;
  metric: NiedMetric;
  pixels: Pixels;
}

interface NiedLabels {
  sourceName?: string;
  summary?: string;
}

// The running NIED station table of one replay: each frame updates it and
// hands back copies of the stations it touched.
export class NiedReplayTable {
  private readonly table = new Map<string, StationFeature>();

  constructor(
    private readonly stations: readonly StationFeature[],
    private readonly decode: ImageDecoder,
    private readonly labels: NiedLabels = {},
  ) {
    this.reset();
  }

  private reset(): void {
    for (const station of this.stations) this.table.set(station.id, { ...station, properties: { ...station.properties } });
  }

  // Every station back to no data.
  clearAll(): StationFeature[] {
    this.reset();
    return [...this.table.values()].map((feature) => this.copy(feature));
  }

  async frame(images: readonly NiedImageInput[], frameAt: number): Promise<StationFeature[]> {
    if (images.length === 0) return this.clearAll();
    const decoded: DecodedNiedImage[] = [];
    for (const image of images) {
      try {
        decoded.push({ layer: image.layer, metric: image.metric, pixels: await this.decode(base64Bytes(image.base64)) });
      } catch (reason) {
        if (isQwrError(reason)) throw reason;
        throw replayInvalid("NIED 图像解码失败");
      }
    }
    return this.pixelsFrame(decoded, frameAt);
  }

  // Images already decoded: the stations they value, as copies.
  pixelsFrame(images: readonly DecodedNiedImage[], frameAt: number): StationFeature[] {
    const frameTime = isoOf(frameAt);
    const touched = new Map<string, StationFeature>();
    for (const image of images) {
      const samples = sampleNiedImage(image.pixels, this.stations, image.layer, image.metric);
      const layer = image.metric === "pga" ? (image.layer === "surface" ? "pga-surface" : "pga-underground") : image.layer;
      for (const [id, sample] of samples) {
        const feature = this.table.get(id);
        if (!feature) continue;
        applyNiedValue(feature.properties, { layer, intensity: sample.intensity, color: sample.color, pgaGal: sample.pgaGal, frameTime });
        touched.set(id, feature);
      }
    }
    const out: StationFeature[] = [];
    for (const feature of touched.values()) {
      finishNiedStation(feature.properties, "");
      out.push(this.copy(feature));
    }
    return out;
  }

  private copy(feature: StationFeature): StationFeature {
    const properties = { ...feature.properties };
    properties.sourceName = this.labels.sourceName ?? "NIED";
    if (this.labels.summary) properties.summary = this.labels.summary;
    return { ...feature, properties };
  }
}
