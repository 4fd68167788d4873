// Decoding a version 2 package's timeline into replay frames.
//
// Contract: `loadQwrReplay` walks the timeline once, in order, and fails with
// an error whose text starts with ".qwr 回放资料无效：". JSON resources are read
// through a cache of parsed documents bounded by 64 MiB of declared sizes
// (least recently used out). Progress is reported after every item; the page
// is yielded every 10 items. With a `sink`, frames go to it in batches instead
// of being kept; the result then holds only the frames not yet handed over.

import type { StationFeature } from "@/map/station-lists";
import type { ReplayFrame, ReplayProgress, ReplaySink, ReplayWarning } from "./replay-frame";
import { loadQwrMiniSeed, type MiniseedDecoder } from "./qwr-miniseed";
import { QwrError, isQwrError, isRecord, isValidTimeMs, replaySha256, yieldToPage, type QwrPackage, type QwrResource, type QwrTimelineEvent } from "./qwr-package";
import {
  NiedReplayTable,
  base64Bytes,
  emptyTaiwanLists,
  isReplayInvalid,
  kmaFrameFeatures,
  niedEewWarning,
  niedFrameImages,
  replayInvalid,
  snetFrameFeatures,
  taiwanFrameFeatures,
  wolfxEewWarning,
  wolfxSeisChange,
  type ImageDecoder,
} from "./qwr-formats";
import { KUMAMOTO_NIED_LABELS, builtInNiedStations, clearedStations as clearedFeatures, decodeOgasawaraArchive, kumamotoWarnings } from "./qwr-scenarios";
import { decodeGif } from "@/map/station-feeds/nied-images";
import { parseWolfxList } from "@/catalogue/catalogue-parsers";
import { checkWenchuanScene, wenchuanCatalogue, wenchuanFeature } from "./qwr-wenchuan";
import type { TaiwanStation } from "@/map/station-feeds/station-values";

import { MINISEED_FORMATS, SCENE_FORMATS, qwrUnsupportedPlayText, unsupportedQwrFormats } from "./qwr-format-table";
export { QWR_FORMATS, qwrUnsupportedListText, qwrUnsupportedPlayText, unsupportedQwrFormats } from "./qwr-format-table";
export const QWR_MAX_TIMELINE_ITEMS = 200_000;
export const QWR_MAX_FRAMES = 200_000;
export const QWR_MAX_FEATURES = 1_000_000;
export const QWR_MAX_RECORDS = 100_000;
export const QWR_MAX_STATION_FEATURES = 20_000;
export const QWR_JSON_CACHE_BYTES = 64 * 1024 * 1024;
const YIELD_EVERY_ITEMS = 10;
const SINK_BATCH = 256;

const MAX_SCENE_STATION_SECONDS = 1_000_000;

export type { ReplayFrame, ReplayProgress, ReplaySink, ReplayWarning } from "./replay-frame";

export interface ReplayCatalogueEntry {
  at: number;
  events: Record<string, unknown>[];
}

export interface DecodedReplay {
  start: number;
  end: number;
  frames: ReplayFrame[];
  catalogue: ReplayCatalogueEntry[];
  notices: string[];
}


export interface ReplayDecodeOptions {
  // The miniSEED measurement (tests); the back end's by default.
  decodeMiniseed?: MiniseedDecoder;
  // GIF to pixels (tests); the browser's by default.
  decodeImage?: ImageDecoder;
  // The station lists that place NIED, S-net, TREM and P-Alert readings.
  niedStations?: readonly StationFeature[];
  snetStations?: readonly StationFeature[];
  tremStations?: Map<string, TaiwanStation>;
  palertStations?: Map<string, TaiwanStation>;
}


const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// A time given as milliseconds or as date text; null when not a valid time.
function timeOf(value: unknown): number | null {
  if (isValidTimeMs(value)) return value;
  if (typeof value !== "string" || value.trim() === "") return null;
  const parsed = Date.parse(value);
  return Number.isFinite(parsed) ? parsed : null;
}

// ---------------------------------------------------------------- parsed JSON cache

class JsonCache {
  private readonly documents = new Map<string, { value: unknown; size: number }>();
  private used = 0;

  constructor(
    private readonly pkg: QwrPackage,
    private readonly budget: number,
  ) {}

  async get(path: string, signal?: AbortSignal): Promise<unknown> {
    const cached = this.documents.get(path);
    if (cached) {
      this.documents.delete(path);
      this.documents.set(path, cached);
      return cached.value;
    }
    const value = await this.pkg.json(path, signal);
    const size = this.pkg.entry(path)?.size ?? 0;
    if (size <= this.budget) {
      for (const [key, old] of this.documents) {
        if (this.used + size <= this.budget) break;
        this.documents.delete(key);
        this.used -= old.size;
      }
      this.documents.set(path, { value, size });
      this.used += size;
    }
    return value;
  }
}

function recordOf(document: unknown, record: number | undefined): unknown {
  if (!Array.isArray(document)) return document;
  if (document.length > QWR_MAX_RECORDS) throw replayInvalid("记录过多，请分段导出");
  if (record === undefined) return document;
  if (record >= document.length) throw replayInvalid("时间轴记录索引越界");
  return document[record];
}

// The records an item refers to: its indexed record, or every record of the document.
function recordsOf(document: unknown, record: number | undefined): unknown[] {
  const value = recordOf(document, record);
  return record === undefined && Array.isArray(value) ? value : [value];
}

// ---------------------------------------------------------------- warnings

const MESSAGE_TYPES = ["new", "update", "cancel", "expire", "test"];
const SEVERITIES = ["unknown", "info", "minor", "moderate", "severe", "extreme"];
const WARNING_RANGES: readonly [string, number, number][] = [
  ["latitude", -90, 90],
  ["longitude", -180, 180],
  ["depthKm", 0, 1000],
  ["magnitude", -99.9, 99.9],
];

export function validateReplayWarning(value: unknown, itemAt: number): ReplayWarning {
  const fail = () => replayInvalid("EEW 字段或发报时间错误");
  if (!isRecord(value)) throw fail();
  const source = value.source;
  const sourceOk =
    isRecord(source) &&
    typeof source.id === "string" &&
    typeof source.name === "string" &&
    typeof source.kind === "string" &&
    typeof source.attributionRequired === "boolean";
  const issuedAt = timeOf(value.issuedAt);
  const receivedAt = timeOf(value.receivedAt);
  const ok =
    sourceOk &&
    typeof value.sourceEventId === "string" &&
    value.sourceEventId !== "" &&
    Number.isInteger(value.revision) &&
    (value.revision as number) >= 1 &&
    typeof value.messageType === "string" &&
    MESSAGE_TYPES.includes(value.messageType) &&
    issuedAt !== null &&
    issuedAt <= itemAt &&
    receivedAt !== null &&
    receivedAt <= itemAt &&
    timeOf(value.processedAt) !== null &&
    (value.originAt === undefined || value.originAt === null || timeOf(value.originAt) !== null) &&
    typeof value.isTest === "boolean" &&
    (value.isFinal === undefined || typeof value.isFinal === "boolean") &&
    typeof value.rawSourceLabel === "string" &&
    (typeof value.epicenter === "string" || value.epicenter === null) &&
    typeof value.severity === "string" &&
    SEVERITIES.includes(value.severity) &&
    (typeof value.maximumIntensity === "string" || isFiniteNumber(value.maximumIntensity) || value.maximumIntensity === null) &&
    (value.intensityScale === undefined || value.intensityScale === "china" || value.intensityScale === "jma");
  if (!ok) throw fail();
  for (const [field, low, high] of WARNING_RANGES) {
    const number = value[field];
    if (number === null || number === undefined) continue;
    if (!isFiniteNumber(number) || number < low || number > high) throw replayInvalid(`EEW ${field}`);
  }
  return value;
}

// ---------------------------------------------------------------- stations

const STATION_NUMBERS = ["pgaGal", "surfacePgaGal", "undergroundPgaGal", "maxPgaGal", "instrumentalIntensity"];

export function validateStationFeatures(value: unknown, itemAt: number): StationFeature[] {
  const list = isRecord(value) && value.type === "FeatureCollection" ? value.features : value;
  if (!Array.isArray(list) || list.length > QWR_MAX_STATION_FEATURES) throw replayInvalid("台站列表无效");
  const positionFail = () => replayInvalid("台站位置、标识或观测时间错误");
  const ids = new Set<string>();
  for (const feature of list) {
    if (!isRecord(feature) || feature.type !== "Feature") throw replayInvalid("台站列表无效");
    const id = feature.id;
    const geometry = feature.geometry;
    if ((typeof id !== "string" && !Number.isSafeInteger(id)) || ids.has(String(id))) throw positionFail();
    ids.add(String(id));
    if (!isRecord(geometry) || geometry.type !== "Point" || !Array.isArray(geometry.coordinates)) throw positionFail();
    const [longitude, latitude] = geometry.coordinates as unknown[];
    if (!isFiniteNumber(longitude) || !isFiniteNumber(latitude) || Math.abs(longitude) > 180 || Math.abs(latitude) > 90) throw positionFail();
    const properties = feature.properties;
    if (!isRecord(properties) || properties.hazard !== "station") throw replayInvalid("台站列表无效");
    for (const field of ["kind", "title", "sourceName"]) {
      if (typeof properties[field] !== "string") throw replayInvalid(`台站 ${field}`);
    }
    if (typeof properties.hasData !== "boolean") throw replayInvalid("台站 hasData");
    if (properties.hasData) {
      const updatedAt = timeOf(properties.updatedAt);
      if (updatedAt === null || updatedAt > itemAt) throw positionFail();
      if (properties.pgaUpdatedAt !== undefined) {
        const pgaAt = timeOf(properties.pgaUpdatedAt);
        if (pgaAt === null || pgaAt > itemAt) throw positionFail();
      }
    }
    for (const field of STATION_NUMBERS) {
      if (properties[field] !== undefined && !isFiniteNumber(properties[field])) throw replayInvalid(`台站 ${field}`);
    }
  }
  return list as StationFeature[];
}

function removedStationIdsOf(value: unknown): string[] | undefined {
  if (!isRecord(value) || value.removedStationIds === undefined) return undefined;
  const ids = value.removedStationIds;
  if (!Array.isArray(ids) || ids.length > QWR_MAX_STATION_FEATURES || !ids.every((id) => typeof id === "string" && id !== "")) {
    throw replayInvalid("台站移除记录无效");
  }
  return ids as string[];
}

// ---------------------------------------------------------------- earthquake lists

const EARTHQUAKE_SOURCES = ["cenc", "jma", "cwa", "hko", "usgs", "emsc"];
const numberOrNull = (value: unknown) => value === null || isFiniteNumber(value);
const textOrNull = (value: unknown) => value === null || typeof value === "string";

export function validateEarthquakeList(value: unknown, itemAt: number): Record<string, unknown>[] {
  const fail = () => replayInvalid("地震列表字段无效");
  const list = isRecord(value) && Array.isArray(value.events) ? value.events : value;
  if (!Array.isArray(list) || list.length > QWR_MAX_RECORDS) throw fail();
  for (const event of list) {
    if (!isRecord(event)) throw fail();
    const occurredAt = timeOf(event.occurredAt);
    const ok =
      (typeof event.id === "string" ? event.id !== "" : Number.isSafeInteger(event.id)) &&
      occurredAt !== null &&
      occurredAt <= itemAt &&
      isFiniteNumber(event.latitude) &&
      Math.abs(event.latitude) <= 90 &&
      isFiniteNumber(event.longitude) &&
      Math.abs(event.longitude) <= 180 &&
      typeof event.place === "string" &&
      typeof event.sourceLabel === "string" &&
      typeof event.source === "string" &&
      EARTHQUAKE_SOURCES.includes(event.source) &&
      (event.status === "automatic" || event.status === "reviewed") &&
      (event.intensityScale === "china" || event.intensityScale === "jma") &&
      numberOrNull(event.magnitude) &&
      numberOrNull(event.depthKm) &&
      textOrNull(event.intensity) &&
      textOrNull(event.tsunamiInfo);
    if (!ok) throw fail();
  }
  return list as Record<string, unknown>[];
}

// ---------------------------------------------------------------- the walk


// One replay's walk: what the items read, shared by the readers below.
interface ReplayWalk {
  pkg: QwrPackage;
  timeline: QwrTimeline;
  signal: AbortSignal | undefined;
  sink: ReplaySink | undefined;
  options: ReplayDecodeOptions;
  formatOf: Map<string, string>;
  resourceOf: Map<string, QwrResource>;
  // Continuous streams already read: each has one timeline entry.
  streamsUsed: Set<string>;
  cache: JsonCache;
  frames: ReplayFrame[];
  catalogue: ReplayCatalogueEntry[];
  seenWarnings: Set<string>;
  frameCount: number;
  featureCount: number;
  pending: ReplayFrame[];
  // Readers that keep state across the items of one replay.
  decodeImage: ImageDecoder;
  niedTable: NiedReplayTable | null;
  kumamotoTable: NiedReplayTable | null;
  taiwanLists: ReturnType<typeof emptyTaiwanLists>;
  lastItemOf: Map<string, number>;
  kumamotoLast: StationFeature[];
}

type QwrTimeline = NonNullable<Awaited<ReturnType<QwrPackage["timeline"]>>>;

function startWalk(pkg: QwrPackage, timeline: QwrTimeline, signal: AbortSignal | undefined, sink: ReplaySink | undefined, options: ReplayDecodeOptions): ReplayWalk {
  const walk: ReplayWalk = {
    pkg,
    timeline,
    signal,
    sink,
    options,
    formatOf: new Map(),
    resourceOf: new Map(),
    streamsUsed: new Set(),
    cache: new JsonCache(pkg, QWR_JSON_CACHE_BYTES),
    frames: [],
    catalogue: [],
    seenWarnings: new Set(),
    frameCount: 0,
    featureCount: 0,
    pending: [],
    decodeImage: options.decodeImage ?? decodeGif,
    niedTable: null,
    kumamotoTable: null,
    taiwanLists: emptyTaiwanLists(options.tremStations, options.palertStations),
    lastItemOf: new Map(),
    kumamotoLast: [],
  };
  for (const kind of ["eew", "stations", "earthquakes"] as const) {
    for (const resource of pkg.resources(kind)) {
      walk.formatOf.set(resource.id, resource.format);
      walk.resourceOf.set(resource.id, resource);
    }
  }
  timeline.events.forEach((item, index) => walk.lastItemOf.set(item.resource, index));
  return walk;
}

const niedStationsOf = async (walk: ReplayWalk) => walk.options.niedStations ?? (await builtInNiedStations());

async function addFrame(walk: ReplayWalk, frame: ReplayFrame): Promise<void> {
  if (frame.at < walk.timeline.startAt || frame.at > walk.timeline.endAt) throw replayInvalid("资料时间超出回放范围");
  walk.frameCount += 1;
  if (frame.kind === "stations") walk.featureCount += frame.features.length;
  if (walk.frameCount > QWR_MAX_FRAMES || walk.featureCount > QWR_MAX_FEATURES) throw replayInvalid("回放记录过多，请分段导出");
  if (!walk.sink) {
    walk.frames.push(frame);
    return;
  }
  walk.pending.push(frame);
  if (walk.pending.length >= SINK_BATCH) {
    const batch = walk.pending;
    walk.pending = [];
    await walk.sink(batch);
  }
}

async function decodeMiniseed(walk: ReplayWalk, item: QwrTimelineEvent): Promise<void> {
  if (walk.streamsUsed.has(item.resource)) throw replayInvalid("miniSEED 数据流只能有一个时间轴入口");
  walk.streamsUsed.add(item.resource);
  let streamFrames: ReplayFrame[];
  try {
    streamFrames = await loadQwrMiniSeed(walk.pkg, walk.resourceOf.get(item.resource)!, item.at, walk.signal, undefined, walk.options.decodeMiniseed);
  } catch (reason) {
    if (isQwrError(reason)) throw replayInvalid(reason.message);
    throw reason;
  }
  for (const frame of streamFrames) await addFrame(walk, frame);
}

async function addWarnings(walk: ReplayWalk, format: string, warnings: readonly (ReplayWarning | null)[], at: number): Promise<void> {
  const found = warnings.filter((warning): warning is ReplayWarning => warning !== null);
  if (found.length === 0) throw replayInvalid(`无法解码 EEW：${format}`);
  for (const warning of found) {
    const key = JSON.stringify(warning);
    if (walk.seenWarnings.has(key)) continue;
    walk.seenWarnings.add(key);
    await addFrame(walk, { kind: "warning", at, warning });
  }
}

function addStations(walk: ReplayWalk, at: number, features: StationFeature[], removedStationIds?: string[]): Promise<void> {
  return addFrame(walk, removedStationIds ? { kind: "stations", at, features, removedStationIds } : { kind: "stations", at, features });
}

async function decodeScene(walk: ReplayWalk, item: QwrTimelineEvent, resource: QwrResource): Promise<void> {
  if (walk.streamsUsed.has(item.resource)) throw replayInvalid("连续波形只能有一个时间轴入口");
  walk.streamsUsed.add(item.resource);
  const scenePath = resource.paths.find((path) => path === "scene.json" || path.endsWith("/scene.json"));
  if (!scenePath) throw replayInvalid("连续波形缺少场景文件");
  if (resource.format === "wenchuan-reviewed/2") return decodeWenchuanScene(walk, item, resource, scenePath);
  const scene = await walk.cache.get(scenePath, walk.signal);
  let stationSeconds = 0;
  try {
    await decodeOgasawaraArchive(scene, walk.signal, undefined, async (batch) => {
      for (const frame of batch) {
        if (frame.at < item.at) continue;
        if (frame.kind === "stations") stationSeconds += frame.features.length;
        if (stationSeconds > MAX_SCENE_STATION_SECONDS) throw replayInvalid("连续波形过长，请分段导出");
        await addFrame(walk, frame);
      }
    });
  } catch (reason) {
    if (isQwrError(reason) && !isReplayInvalid(reason)) throw replayInvalid(reason.message);
    throw reason;
  }
}

// Reviewed records sampled once a second from the item to the scene's end
// (or the replay's, when that comes first); a site whose motion ends is
// shown once without data.
async function decodeWenchuanScene(walk: ReplayWalk, item: QwrTimelineEvent, resource: QwrResource, scenePath: string): Promise<void> {
  const { signal } = walk;
  const envelopePath = resource.paths.find((path) => path === "envelopes.bin" || path.endsWith("/envelopes.bin"));
  if (!envelopePath) throw replayInvalid("缺少审核包络");
  const data = await walk.cache.get(scenePath, signal);
  const envelopes = await walk.pkg.bytes(envelopePath, signal);
  if (!isRecord(data) || (await replaySha256(envelopes)) !== data.envelopeSha256) throw replayInvalid("审核包络校验失败");
  let scene: ReturnType<typeof checkWenchuanScene>;
  try {
    scene = checkWenchuanScene(data, envelopes);
  } catch (reason) {
    throw isQwrError(reason) ? replayInvalid(reason.message) : reason;
  }
  const last = Math.min(scene.end, walk.timeline.endAt);
  const sites = new Map(scene.sites.map((site) => [site.id, site]));
  let shown = new Set<string>();
  let stationSeconds = 0;
  for (let at = item.at, second = 0; at <= last; at += 1_000, second += 1) {
    signal?.throwIfAborted();
    const observations = scene.motion(at);
    const now = new Set(observations.map((observation) => observation.siteId));
    const features = observations.map((observation) => wenchuanFeature(sites.get(observation.siteId)!, observation, scene.reconstructionLabel, at));
    for (const id of shown) if (!now.has(id)) features.push(wenchuanFeature(sites.get(id)!, null, scene.reconstructionLabel, at));
    shown = now;
    stationSeconds += features.length;
    if (stationSeconds > MAX_SCENE_STATION_SECONDS) throw replayInvalid("连续波形过长，请分段导出");
    if (features.length > 0) await addStations(walk, at, features);
    if ((second + 1) % YIELD_EVERY_ITEMS === 0) await yieldToPage();
  }
}

async function decodeKumamotoImage(walk: ReplayWalk, item: QwrTimelineEvent, document: unknown, index: number): Promise<void> {
  if (item.record === undefined) throw replayInvalid("NIED 图像需要记录索引");
  const image = recordOf(document, item.record);
  if (!isRecord(image) || typeof image.base64 !== "string") throw replayInvalid("NIED 帧无效");
  const bytes = base64Bytes(image.base64);
  if (typeof image.sha256 === "string" && (await replaySha256(bytes as Uint8Array<ArrayBuffer>)) !== image.sha256) {
    throw replayInvalid(`熊本图像校验失败：${typeof image.name === "string" ? image.name : item.path}`);
  }
  walk.kumamotoTable ??= new NiedReplayTable(await niedStationsOf(walk), walk.decodeImage, KUMAMOTO_NIED_LABELS);
  let features: StationFeature[];
  try {
    features = walk.kumamotoTable.pixelsFrame([{ layer: "surface", metric: "intensity", pixels: await walk.decodeImage(bytes) }], item.at);
  } catch {
    throw replayInvalid("NIED 图像解码失败");
  }
  walk.kumamotoLast = features;
  await addStations(walk, item.at, features);
  const clearAt = item.at + 1_000;
  if (walk.lastItemOf.get(item.resource) === index && clearAt <= walk.timeline.endAt) await addStations(walk, clearAt, clearedFeatures(walk.kumamotoLast));
}

async function decodeKumamotoReports(walk: ReplayWalk, format: string, document: unknown): Promise<void> {
  if (!isRecord(document)) throw replayInvalid(`无法解码 EEW：${format}`);
  let frames: ReturnType<typeof kumamotoWarnings>;
  try {
    frames = kumamotoWarnings(document);
  } catch (reason) {
    throw isQwrError(reason) ? replayInvalid(reason.message) : reason;
  }
  if (frames.length === 0) throw replayInvalid(`无法解码 EEW：${format}`);
  for (const frame of frames) await addWarnings(walk, format, [frame.warning], frame.at);
}

// The station formats read frame by frame from the item's records; false for another format.
async function decodeStationRecords(walk: ReplayWalk, format: string, item: QwrTimelineEvent, document: unknown): Promise<boolean> {
  const records = () => recordsOf(document, item.record);
  switch (format) {
    case "kma/1":
      for (const frame of records()) await addStations(walk, item.at, kmaFrameFeatures(frame, item.at).features);
      return true;
    case "wolfx-seis/1":
      for (const message of records()) {
        const change = wolfxSeisChange(message, item.at);
        if (change) await addStations(walk, item.at, change.features, change.removedStationIds);
      }
      return true;
    case "trem/1":
    case "palert/1":
      for (const frame of records()) await addStations(walk, item.at, taiwanFrameFeatures(format === "trem/1" ? "trem" : "palert", frame, walk.taiwanLists));
      return true;
    case "snet/1":
      for (const frame of records()) await addStations(walk, item.at, snetFrameFeatures(frame, walk.options.snetStations ?? []));
      return true;
    case "nied/1": {
      walk.niedTable ??= new NiedReplayTable(await niedStationsOf(walk), walk.decodeImage);
      for (const frame of records()) await addStations(walk, item.at, await walk.niedTable.frame(niedFrameImages(frame), item.at));
      return true;
    }
    default:
      return false;
  }
}

// The earthquake list formats; false for another format.
async function decodeCatalogue(walk: ReplayWalk, format: string, item: QwrTimelineEvent, resource: QwrResource, document: unknown): Promise<boolean> {
  switch (format) {
    case "quorvel-catalogue/1":
      walk.catalogue.push({ at: item.at, events: validateEarthquakeList(recordOf(document, item.record), item.at) });
      return true;
    case "cenc/1":
    case "jma/1": {
      // A list message as the live catalogue receives it.
      const message = recordOf(document, item.record);
      if (!isRecord(message)) throw replayInvalid("地震列表字段无效");
      const reports = parseWolfxList(format === "cenc/1" ? "cenc" : "jma", message).map((report) => ({ tsunamiInfo: null, ...report }));
      walk.catalogue.push({ at: item.at, events: validateEarthquakeList(reports, item.at) });
      return true;
    }
    case "wenchuan-catalogue/2": {
      const scenePath = resource.paths.find((path) => path === "scene.json" || path.endsWith("/scene.json")) ?? item.path;
      walk.catalogue.push({ at: item.at, events: validateEarthquakeList(wenchuanCatalogue(await walk.cache.get(scenePath, walk.signal)), item.at) });
      return true;
    }
    default:
      return false;
  }
}

async function decodeItem(walk: ReplayWalk, item: QwrTimelineEvent, index: number): Promise<void> {
  const format = walk.formatOf.get(item.resource);
  const resource = walk.resourceOf.get(item.resource);
  if (format === undefined || resource === undefined) throw new QwrError(qwrUnsupportedPlayText([item.resource]));
  if (MINISEED_FORMATS.includes(format)) return decodeMiniseed(walk, item);
  if (SCENE_FORMATS.includes(format)) return decodeScene(walk, item, resource);
  const document = await walk.cache.get(item.path, walk.signal);
  switch (format) {
    case "quorvel-warning/1":
      return addWarnings(walk, format, recordsOf(document, item.record).map((record) => validateReplayWarning(record, item.at)), item.at);
    case "wolfx-eew/1":
      return addWarnings(walk, format, recordsOf(document, item.record).map((record) => wolfxEewWarning(record, item.at) as ReplayWarning | null), item.at);
    case "nied-eew/1":
      return addWarnings(walk, format, recordsOf(document, item.record).map((record) => niedEewWarning(record, item.at) as ReplayWarning | null), item.at);
    case "kumamoto-reports/1":
      return decodeKumamotoReports(walk, format, document);
    case "quorvel-stations/1":
    case "geojson/1": {
      const value = recordOf(document, item.record);
      return addStations(walk, item.at, validateStationFeatures(value, item.at), removedStationIdsOf(value));
    }
    case "kumamoto-nied-images/1":
      return decodeKumamotoImage(walk, item, document, index);
    default:
      if (await decodeStationRecords(walk, format, item, document)) return;
      if (await decodeCatalogue(walk, format, item, resource, document)) return;
      throw new QwrError(qwrUnsupportedPlayText([format]));
  }
}

export async function loadQwrReplay(
  pkg: QwrPackage,
  signal?: AbortSignal,
  progress?: ReplayProgress,
  sink?: ReplaySink,
  options: ReplayDecodeOptions = {},
): Promise<DecodedReplay> {
  if (pkg.manifest.version === 1) throw replayInvalid("此旧版文件请使用原场景入口");
  const unsupported = unsupportedQwrFormats(pkg);
  if (unsupported.length > 0) throw new QwrError(qwrUnsupportedPlayText(unsupported));
  const timeline = await pkg.timeline(signal);
  if (!timeline) throw replayInvalid("此旧版文件请使用原场景入口");
  if (timeline.events.length > QWR_MAX_TIMELINE_ITEMS) throw replayInvalid("时间轴过长，请分段导出");

  const walk = startWalk(pkg, timeline, signal, sink, options);
  const total = timeline.events.length;
  for (let index = 0; index < total; index += 1) {
    signal?.throwIfAborted();
    await decodeItem(walk, timeline.events[index]!, index);
    progress?.(index + 1, total);
    if ((index + 1) % YIELD_EVERY_ITEMS === 0) await yieldToPage();
  }
  if (sink && walk.pending.length > 0) await sink(walk.pending);
  if (walk.frameCount === 0 && walk.catalogue.length === 0) throw replayInvalid("时间轴没有可播放资料");
  walk.frames.sort((a, b) => a.at - b.at);
  return { start: timeline.startAt, end: timeline.endAt, frames: walk.frames, catalogue: walk.catalogue, notices: [] };
}
