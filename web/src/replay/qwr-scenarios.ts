// The two built-in offline scenarios: Kumamoto (NIED surface-intensity images
// plus the JMA reports of the time) and Ogasawara (per-second station PGA
// series). Each decodes its scene into replay frames handed to a sink as they
// are made; failures carry the scenario's own texts.

import type { WarningRevision } from "@/eew/warning-types";
import { parseWolfxEewMessage } from "@/eew/wolfx-eew-parser";
import { loadNiedStationList, EMPTY_STATION_VALUES, type StationFeature } from "@/map/station-lists";
import type { StationProperties } from "@/map/station-display";
import { niedColorAtIntensity } from "@/seismic/nied-color-scale";
import { decodeGif } from "@/map/station-feeds/nied-images";
import { NiedReplayTable, base64Bytes, zonedTimeOf, type ImageDecoder } from "./qwr-formats";
import { QwrError, isRecord, replaySha256, yieldToPage } from "./qwr-package";
import { requireReplayPackage } from "./qwr-library";
import type { ReplayFrame, ReplayProgress, ReplaySink } from "./replay-frame";

export const KUMAMOTO_ID = "kumamoto-20260728";
export const OGASAWARA_ID = "ogasawara-20150530";
// Japan time 16:27:15 to 16:29:35.
export const KUMAMOTO_START = Date.UTC(2026, 6, 28, 7, 27, 15);
export const KUMAMOTO_END = Date.UTC(2026, 6, 28, 7, 29, 35);
export const KUMAMOTO_IMAGE_END = KUMAMOTO_START + 120_000;
const KUMAMOTO_EVENT_ID = "20260728162718";
const KUMAMOTO_IMAGES = 120;
const KUMAMOTO_REPORTS = 30;
const JST_MS = 9 * 3_600_000;

export const KUMAMOTO_TEXTS = {
  incomplete: "熊本离线素材不完整",
  serial: "熊本 EEW 报次无效",
  time: "熊本 EEW 时间无效",
  parse: "熊本 EEW 解析失败",
  imageTime: "熊本图像时间不连续",
  imageHash: (name: string) => `熊本图像校验失败：${name}`,
  imageDecode: "熊本图像解码失败",
} as const;

export const OGASAWARA_TEXTS = {
  format: "小笠原波形资料格式无效",
  duplicate: "重复台站",
  position: "小笠原台站坐标无效",
  range: "小笠原波形时间范围无效",
  values: "小笠原波形值无效或记录重叠",
  hash: "小笠原波形校验失败",
} as const;

export const kumamotoEvent = {
  id: KUMAMOTO_ID,
  source: "jma",
  sourceLabel: "JMA / dmdata 历史记录",
  status: "reviewed",
  occurredAt: new Date(KUMAMOTO_START).toISOString(),
  latitude: 32.6,
  longitude: 130.7,
  magnitude: 7.1,
  depthKm: 10,
  place: "2026 熊本 · NIED + EEW 回放",
  intensity: "7",
  intensityScale: "jma",
} as const;

export const ogasawaraEvent = {
  id: OGASAWARA_ID,
  source: "jma",
  sourceLabel: "NIED K-NET / KiK-net 历史波形",
  status: "reviewed",
  occurredAt: "2015-05-30T11:23:00.000Z",
  latitude: 27.86,
  longitude: 140.682,
  magnitude: 8.1,
  depthKm: 682,
  place: "2015 小笠原 M8.1 · 真实波形 HYP 测试",
  intensity: "5+",
  intensityScale: "jma",
} as const;

const fail = (text: string) => new QwrError(text);
const isoOf = (ms: number) => new Date(ms).toISOString();

// Fourteen digits of Japan time: year, month, day, hour, minute, second.
export function japanStamp(ms: number): string {
  return new Date(ms + JST_MS).toISOString().replace(/[-T:]/g, "").slice(0, 14);
}

let niedStations: Promise<StationFeature[]> | null = null;

// The built-in NIED station list, read once.
export function builtInNiedStations(): Promise<StationFeature[]> {
  niedStations ??= import("../../data/nied-stations.json").then((module) => loadNiedStationList(module.default).features);
  return niedStations;
}

// ---------------------------------------------------------------- Kumamoto



// The scene's 30 report rows as warning frames at their receive times.
export function kumamotoWarnings(scene: Record<string, unknown>): Extract<ReplayFrame, { kind: "warning" }>[] {
  const reports = Array.isArray(scene.reports) ? scene.reports : [];
  const homepageUrl = typeof scene.eewSource === "string" ? scene.eewSource : undefined;
  return reports.map((row: unknown, k) => {
    if (!Array.isArray(row) || row.length !== 14 || !row.every((field) => typeof field === "string") || Number(row[0]) !== k + 1) throw fail(KUMAMOTO_TEXTS.serial);
    const fields = row as string[];
    const reportAt = zonedTimeOf(fields[1], "+09:00");
    const receiveAt = zonedTimeOf(`2026/07/28 ${fields[2]!.trim()}`, "+09:00");
    if (reportAt === null || receiveAt === null || reportAt > receiveAt || receiveAt < KUMAMOTO_START || receiveAt > KUMAMOTO_END) throw fail(KUMAMOTO_TEXTS.time);
    const intensity = /震度\s*([0-7])\s*([弱強])?/.exec(fields[10]!.normalize("NFKC"));
    const originAt = zonedTimeOf(fields[4], "+09:00");
    if (!intensity || originAt === null) throw fail(KUMAMOTO_TEXTS.parse);
    const anyField = (word: string) => fields.some((field) => field.includes(word));
    const warning: WarningRevision | null = parseWolfxEewMessage(
      {
        type: "jma_eew",
        EventID: scene.eventId,
        Serial: k + 1,
        AnnouncedTime: isoOf(reportAt),
        OriginTime: isoOf(originAt),
        Hypocenter: fields[5],
        Latitude: fields[6],
        Longitude: fields[7],
        Depth: fields[8]!.trim().replace(/km$/i, ""),
        Magunitude: fields[9]!.trim().replace(/^M\s*/, ""),
        MaxIntensity: `${intensity[1]}${intensity[2] ?? ""}`,
        isWarn: fields[13]!.trim() === "TRUE",
        isFinal: anyField("最終"),
        isCancel: anyField("取消"),
      },
      receiveAt,
    );
    if (!warning || warning.latitude === null || warning.longitude === null) throw fail(KUMAMOTO_TEXTS.parse);
    warning.source = { id: "kumamoto-jma-history", name: "JMA / dmdata", kind: "official", homepageUrl: homepageUrl ?? "", attributionRequired: true };
    warning.rawSourceLabel = "JMA / dmdata 历史记录";
    return { kind: "warning", at: receiveAt, warning: warning as unknown as Record<string, unknown> };
  });
}

export const KUMAMOTO_NIED_LABELS = { sourceName: "NIED 地表震度 · 用户提供历史图像", summary: "2026 熊本历史地表震度；无 PGA、地下震度。" };

// Every station of the last frame without data: the frame that ends the images.
export function clearedStations(features: readonly StationFeature[]): StationFeature[] {
  return features.map((feature) => {
    const properties: StationProperties = { ...feature.properties, hasData: false, intensity: "---", surfaceIntensity: "---", undergroundIntensity: "---", status: "planned" };
    for (const key of ["stationColor", "surfaceColor", "undergroundColor", "instrumentalIntensity"]) delete properties[key];
    return { ...feature, properties };
  });
}

export interface KumamotoImage {
  name: string;
  base64: string;
  sha256: string;
}

// One image: its name must be its second, its bytes must match their hash.
export async function kumamotoImageBytes(image: unknown, index: number): Promise<Uint8Array> {
  const name = isRecord(image) && typeof image.name === "string" ? image.name : "";
  if (name !== `${japanStamp(KUMAMOTO_START + index * 1_000)}.jma_s.gif`) throw fail(KUMAMOTO_TEXTS.imageTime);
  const record = image as Record<string, unknown>;
  let bytes: Uint8Array;
  try {
    bytes = base64Bytes(typeof record.base64 === "string" ? record.base64 : "");
  } catch {
    throw fail(KUMAMOTO_TEXTS.imageHash(name));
  }
  if (typeof record.sha256 !== "string" || (await replaySha256(bytes as Uint8Array<ArrayBuffer>)) !== record.sha256) throw fail(KUMAMOTO_TEXTS.imageHash(name));
  return bytes;
}

// Version 1 of the scenario's own event, with all 120 images and 30 reports.
export function isCompleteKumamotoScene(scene: unknown): scene is Record<string, unknown> & { images: unknown[]; reports: unknown[] } {
  return (
    isRecord(scene) &&
    scene.version === 1 &&
    scene.eventId === KUMAMOTO_EVENT_ID &&
    Array.isArray(scene.images) &&
    scene.images.length === KUMAMOTO_IMAGES &&
    Array.isArray(scene.reports) &&
    scene.reports.length === KUMAMOTO_REPORTS
  );
}

// What import can check without drawing the images: the reports, and every
// image's second and hash.
export async function checkKumamotoArchive(scene: Record<string, unknown>, signal?: AbortSignal): Promise<void> {
  kumamotoWarnings(scene);
  const images = Array.isArray(scene.images) ? scene.images : [];
  for (let index = 0; index < images.length; index += 1) {
    signal?.throwIfAborted();
    await kumamotoImageBytes(images[index], index);
    if ((index + 1) % 20 === 0) await yieldToPage();
  }
}

export async function decodeKumamotoArchive(
  scene: unknown,
  signal: AbortSignal | undefined,
  progress: ReplayProgress | undefined,
  decode: ImageDecoder = decodeGif,
  sink?: ReplaySink,
  stations?: readonly StationFeature[],
): Promise<ReplayFrame[]> {
  if (!isCompleteKumamotoScene(scene)) throw fail(KUMAMOTO_TEXTS.incomplete);
  const kept: ReplayFrame[] = [];
  const emit = async (frames: ReplayFrame[]) => (sink ? sink(frames) : void kept.push(...frames));
  await emit(kumamotoWarnings(scene));
  const images = scene.images;
  const table = new NiedReplayTable(stations ?? (await builtInNiedStations()), decode, KUMAMOTO_NIED_LABELS);
  let last: StationFeature[] = [];
  for (let index = 0; index < images.length; index += 1) {
    signal?.throwIfAborted();
    const at = KUMAMOTO_START + index * 1_000;
    const bytes = await kumamotoImageBytes(images[index], index);
    let features: StationFeature[];
    try {
      features = table.pixelsFrame([{ layer: "surface", metric: "intensity", pixels: await decode(bytes) }], at);
    } catch {
      throw fail(KUMAMOTO_TEXTS.imageDecode);
    }
    if (features.length === 0) throw fail(KUMAMOTO_TEXTS.imageDecode);
    last = features;
    await emit([{ kind: "stations", at, features }]);
    progress?.(index + 1, images.length);
    if ((index + 1) % 10 === 0) await yieldToPage();
  }
  await emit([{ kind: "stations", at: KUMAMOTO_IMAGE_END, features: clearedStations(last) }]);
  return kept;
}

export async function loadKumamotoReplay(signal?: AbortSignal, progress?: ReplayProgress, sink?: ReplaySink, decode?: ImageDecoder): Promise<ReplayFrame[]> {
  const pkg = await requireReplayPackage(KUMAMOTO_ID);
  const scene = await pkg.json("scene.json", signal);
  return decodeKumamotoArchive(scene, signal, progress, decode, sink);
}

// ---------------------------------------------------------------- Ogasawara

const OGASAWARA_MAX_SPAN_MS = 3_600_000;
const OGASAWARA_MAX_STATIONS = 2_000;
const OGASAWARA_NETWORKS = ["k_NET", "kiK_net"];
const OGASAWARA_YIELD_FRAMES = 20;

export const ogasawaraIntensityProxy = (pgaGal: number): number => 2 * Math.log10(Math.max(pgaGal, 0.001)) + 0.94;

interface OgasawaraStation {
  code: string;
  network: string;
  latitude: number;
  longitude: number;
  supplemental: boolean;
}

interface OgasawaraSeries {
  code: string;
  layer: "surface" | "underground";
  startAt: number;
  pga: number[];
}

export interface OgasawaraScene {
  startAt: number;
  endAt: number;
  stations: OgasawaraStation[];
  series: OgasawaraSeries[];
}

export function checkOgasawaraScene(scene: unknown): OgasawaraScene {
  const formatFail = () => fail(OGASAWARA_TEXTS.format);
  if (!isRecord(scene) || scene.version !== 1 || scene.eventId !== OGASAWARA_ID) throw formatFail();
  const { startAt, endAt } = scene;
  if (!Number.isSafeInteger(startAt) || !Number.isSafeInteger(endAt) || (startAt as number) >= (endAt as number)) throw formatFail();
  const start = startAt as number;
  const end = endAt as number;
  if (end - start > OGASAWARA_MAX_SPAN_MS) throw formatFail();
  if (!Array.isArray(scene.stations) || scene.stations.length > OGASAWARA_MAX_STATIONS || !Array.isArray(scene.series)) throw formatFail();
  const stations = new Map<string, OgasawaraStation>();
  for (const station of scene.stations) {
    if (!isRecord(station) || typeof station.code !== "string" || station.code === "") throw formatFail();
    if (stations.has(station.code)) throw fail(OGASAWARA_TEXTS.duplicate);
    const { latitude, longitude, network } = station;
    const placed = typeof latitude === "number" && typeof longitude === "number" && Math.abs(latitude) <= 90 && Math.abs(longitude) <= 180;
    if (!placed || !OGASAWARA_NETWORKS.includes(network as string)) throw fail(OGASAWARA_TEXTS.position);
    stations.set(station.code, { code: station.code, network: network as string, latitude: latitude as number, longitude: longitude as number, supplemental: station.publication === "supplemental" });
  }
  const series: OgasawaraSeries[] = [];
  const taken = new Map<string, [number, number][]>();
  for (const item of scene.series) {
    if (!isRecord(item) || typeof item.code !== "string" || !stations.has(item.code)) throw formatFail();
    if ((item.layer !== "surface" && item.layer !== "underground") || !Number.isSafeInteger(item.startAt) || !Array.isArray(item.pga)) throw formatFail();
    const seriesStart = item.startAt as number;
    const seriesEnd = seriesStart + item.pga.length * 1_000;
    if (seriesStart < start || seriesEnd > end) throw fail(OGASAWARA_TEXTS.range);
    if (!item.pga.every((value) => typeof value === "number" && Number.isFinite(value) && value >= 0)) throw fail(OGASAWARA_TEXTS.values);
    const key = `${item.code}\u0000${item.layer}`;
    const spans = taken.get(key) ?? [];
    // A series holds the seconds (start, end]; two of one station and layer must not share one.
    for (const [from, to] of spans) if (seriesStart < to && from < seriesEnd) throw fail(OGASAWARA_TEXTS.values);
    spans.push([seriesStart, seriesEnd]);
    taken.set(key, spans);
    series.push({ code: item.code, layer: item.layer, startAt: seriesStart, pga: item.pga as number[] });
  }
  return { startAt: start, endAt: end, stations: [...stations.values()], series };
}

const OGASAWARA_SOURCE = "NIED K-NET / KiK-net · 2015 小笠原历史波形";

function ogasawaraFeature(station: OgasawaraStation, at: number, surface: number | null, underground: number | null): StationFeature {
  const id = `intensity-station-${station.code}`;
  const pga = surface ?? underground;
  const summary = ["NIED 原始三分量波形"];
  if (station.supplemental) summary.push("KiK0 补充（未正式发布）");
  summary.push("过去 1 秒合成 PGA", "震度为 PGA 换算估计，非官方计测震度");
  const time = isoOf(at);
  const properties: StationProperties = {
    ...EMPTY_STATION_VALUES,
    id,
    kind: "intensity-station",
    title: station.code,
    summary: summary.join(" · "),
    stationNetwork: station.network,
    stationCode: station.code,
    status: "observed",
    sourceName: OGASAWARA_SOURCE,
    updatedAt: time,
    pgaUpdatedAt: time,
    measurementTimeVerified: true,
    participatesInReaction: true,
    hasData: pga !== null,
  };
  for (const [layer, value] of [["surface", surface], ["underground", underground]] as const) {
    if (value === null) continue;
    const intensity = ogasawaraIntensityProxy(value);
    properties[`${layer}Intensity`] = intensity.toFixed(2);
    properties[`${layer}Color`] = niedColorAtIntensity(intensity);
    properties[`${layer}PgaGal`] = value;
  }
  if (pga !== null) {
    const intensity = Number(ogasawaraIntensityProxy(pga).toFixed(2));
    properties.instrumentalIntensity = intensity;
    properties.intensity = intensity.toFixed(2);
    properties.stationColor = niedColorAtIntensity(intensity);
    properties.pgaGal = pga;
    properties.pgaSource = "waveform";
    properties.pgaEstimated = false;
    properties.acceleration = `${pga.toFixed(3)} gal`;
  }
  return { type: "Feature", id, geometry: { type: "Point", coordinates: [station.longitude, station.latitude] }, properties };
}

// One station frame per second of each series; a series's value i belongs to
// the second ending at its start + (i + 1) s, and one empty entry follows its
// last value. A series need not start on the scene's whole seconds: series are
// grouped by their offset into the second, and the frames of every group come
// out in time order.
export async function decodeOgasawaraArchive(scene: unknown, signal?: AbortSignal, progress?: ReplayProgress, sink?: ReplaySink): Promise<ReplayFrame[]> {
  const checked = checkOgasawaraScene(scene);
  const byCode = new Map(checked.stations.map((station) => [station.code, station]));
  const byPhase = new Map<number, OgasawaraSeries[]>();
  for (const series of checked.series) {
    const phase = (series.startAt - checked.startAt) % 1_000;
    byPhase.set(phase, [...(byPhase.get(phase) ?? []), series]);
  }
  const phases = [...byPhase.keys()].sort((a, b) => a - b);
  const span = checked.endAt - checked.startAt;
  const kept: ReplayFrame[] = [];
  const seconds = Math.floor(span / 1_000);
  let made = 0;
  for (let second = 0; second <= seconds; second += 1) {
    for (const phase of phases) {
      signal?.throwIfAborted();
      const offset = second * 1_000 + phase;
      if (offset === 0 || offset > span) continue;
      const at = checked.startAt + offset;
      const entries = new Map<string, { surface: number | null; underground: number | null }>();
      for (const series of byPhase.get(phase)!) {
        const index = (at - series.startAt) / 1_000 - 1;
        if (index < 0 || index > series.pga.length) continue;
        const entry = entries.get(series.code) ?? { surface: null, underground: null };
        if (index < series.pga.length) entry[series.layer] = series.pga[index]!;
        entries.set(series.code, entry);
      }
      if (entries.size === 0) continue;
      const features = [...entries].map(([code, entry]) => ogasawaraFeature(byCode.get(code)!, at, entry.surface, entry.underground));
      const frame: ReplayFrame = { kind: "stations", at, features };
      if (sink) await sink([frame]);
      else kept.push(frame);
      made += 1;
      if (made % OGASAWARA_YIELD_FRAMES === 0) {
        progress?.(second, seconds);
        await yieldToPage();
      }
    }
  }
  progress?.(seconds, seconds);
  return kept;
}

export interface OgasawaraManifest {
  startAt: number;
  endAt: number;
  stations: number;
}

export async function loadOgasawaraReplay(
  signal?: AbortSignal,
  progress?: ReplayProgress,
  onManifest?: (manifest: OgasawaraManifest) => void,
  sink?: ReplaySink,
): Promise<ReplayFrame[]> {
  const pkg = await requireReplayPackage(OGASAWARA_ID);
  const manifest = await pkg.json("manifest.json", signal);
  const sceneBytes = await pkg.bytes("scene.json", signal);
  if (!isRecord(manifest) || manifest.sha256 !== (await replaySha256(sceneBytes as Uint8Array<ArrayBuffer>))) throw fail(OGASAWARA_TEXTS.hash);
  onManifest?.({ startAt: manifest.startAt as number, endAt: manifest.endAt as number, stations: manifest.stations as number });
  let scene: unknown;
  try {
    scene = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(sceneBytes));
  } catch {
    throw fail(OGASAWARA_TEXTS.format);
  }
  return decodeOgasawaraArchive(scene, signal, progress, sink);
}
