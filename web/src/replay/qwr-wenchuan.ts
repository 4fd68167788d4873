// The Wenchuan scene: reviewed strong-motion records placed on a reconstructed
// timeline, kept as 100 ms min/max envelopes. This module checks a scene
// against its envelope file, derives each site's motion at a replay time and
// turns the scene's earthquake list into reviewed catalogue reports.
//
// Contract: `checkWenchuanScene` fails with the scene's own texts, in the order
// the checks are listed below; a checked scene never reads outside its
// envelope bytes. `motion(t)` uses only bins that ended before t less the
// transport delay, so nothing is shown before it was recorded.

import { EMPTY_STATION_VALUES, type StationFeature } from "@/map/station-lists";
import type { StationProperties } from "@/map/station-display";
import { chinaIntensity } from "@/seismic/estimate/intensity-models";
import { niedColorAtIntensity } from "@/seismic/nied-color-scale";
import { QwrError, isRecord } from "./qwr-package";

export const WENCHUAN_TEXTS = {
  version: "汶川资料需使用已审计的 v2 时间轴，缺测必须保留 no_data",
  sync: "分量同步未确认，不能合并为同一台站波形",
  range: "汶川记录时间、坐标或二进制范围无效",
  modelAligned: "模型对齐记录不可标为真实授时或未审核拾取",
  absolute: "真实授时记录不得重新拉齐",
  unknownBasis: "未知时间基准",
  nonFinite: "非有限波形数据",
} as const;

const WENCHUAN_MAX_STATIONS = 5_000;
const MAX_CHANNELS_PER_STATION = 16;
const MAX_CATALOGUE_EVENTS = 5_000;
const BIN_MS = 100;
const BIN_BYTES = 8;

interface WenchuanChannel {
  component: string;
  recordId: string;
  startAt: number;
  binCount: number;
  byteOffset: number;
  timingBasis: "absolute_observed" | "model_aligned";
  eligibleForIndependentHyp: boolean;
  pickQuality: unknown;
}

export interface WenchuanStation {
  ordinal: number;
  stationInstanceId: string;
  name: string;
  code: string;
  recordCodes: string[];
  latitude: number;
  longitude: number;
  calculationLatitude: number | null;
  calculationLongitude: number | null;
  coordinateQuality: string;
  sourceCrs: unknown;
  coordinateVersion: unknown;
  allowedForHypReplay: boolean;
  channels: WenchuanChannel[];
}

export interface WenchuanSite {
  id: string;
  physicalId: string;
  label: string;
  station: WenchuanStation;
}

interface WenchuanTrace {
  component: string;
  recordId: string;
  // (low, high) per 100 ms, oldest first; null for no data.
  points: ([number, number] | null)[];
}

export interface WenchuanObservation {
  siteId: string;
  pgaGal: number;
  intensity: number;
  at: number;
  receivedAt: number;
  latitude: number;
  longitude: number;
  reconstruction: Record<string, unknown>;
}

const fail = (text: string) => new QwrError(text);
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const text = (value: unknown) => (typeof value === "string" ? value : "");

// Milliseconds, or date text with its zone; null otherwise.
function timeOf(value: unknown): number | null {
  if (Number.isSafeInteger(value)) return value as number;
  if (typeof value !== "string" || value.trim() === "") return null;
  const parsed = Date.parse(value);
  return Number.isFinite(parsed) ? parsed : null;
}

export const wenchuanIntensity = (pgaGal: number) => 2 * Math.log10(Math.max(pgaGal, 0.001)) + 0.94;

export class WenchuanScene {
  readonly start: number;
  readonly end: number;
  readonly origin: number;
  readonly transportDelayMs: number;
  readonly reconstructionLabel: string;
  readonly sites: WenchuanSite[];
  private readonly bins: Float32Array;

  constructor(
    readonly data: Record<string, unknown>,
    envelopes: Uint8Array,
    stations: WenchuanStation[],
    origin: number,
    transportDelayMs: number,
  ) {
    // Little-endian floats; a copy keeps the view aligned whatever the source offset.
    const copy = new Uint8Array(envelopes.byteLength - (envelopes.byteLength % 4));
    copy.set(envelopes.subarray(0, copy.byteLength));
    const view = new DataView(copy.buffer);
    this.bins = new Float32Array(copy.byteLength / 4);
    for (let i = 0; i < this.bins.length; i += 1) this.bins[i] = view.getFloat32(i * 4, true);
    this.origin = origin;
    this.start = origin - 3_000;
    this.transportDelayMs = transportDelayMs;
    this.reconstructionLabel = text(data.reconstructionLabel);
    let end = this.start + 1_000;
    for (const station of stations) {
      for (const channel of station.channels) end = Math.max(end, channel.startAt + channel.binCount * BIN_MS + transportDelayMs + 31_000);
    }
    this.end = Math.ceil(end / 1_000) * 1_000;
    this.sites = stations.map((station) => ({
      id: `wenchuan:${station.ordinal}`,
      physicalId: station.stationInstanceId,
      label: `${station.name} · ${station.recordCodes.length > 0 ? station.recordCodes.join("/") : station.code}`,
      station,
    }));
  }

  // (low, high) of one bin of a channel.
  bin(channel: WenchuanChannel, index: number): [number, number] {
    const at = channel.byteOffset / 4 + index * 2;
    return [this.bins[at]!, this.bins[at + 1]!];
  }

  private observe(site: WenchuanSite, t: number, calculation: boolean): WenchuanObservation | null {
    const a = t - this.transportDelayMs;
    let pga = -1;
    let latestEnd = -Infinity;
    let latest: WenchuanChannel | null = null;
    for (const channel of site.station.channels) {
      const c = Math.floor((a - channel.startAt) / BIN_MS);
      if (c < 1 || c > channel.binCount) continue;
      for (let index = Math.max(0, Math.floor((a - 1_000 - channel.startAt) / BIN_MS)); index < c; index += 1) {
        const [low, high] = this.bin(channel, index);
        pga = Math.max(pga, Math.abs(low), Math.abs(high));
      }
      const binEnd = channel.startAt + c * BIN_MS;
      if (binEnd > latestEnd) {
        latestEnd = binEnd;
        latest = channel;
      }
    }
    if (latest === null || pga < 0) return null;
    const station = site.station;
    return {
      siteId: site.id,
      pgaGal: pga,
      intensity: wenchuanIntensity(pga),
      at: latestEnd,
      receivedAt: t,
      latitude: calculation ? (station.calculationLatitude ?? station.latitude) : station.latitude,
      longitude: calculation ? (station.calculationLongitude ?? station.longitude) : station.longitude,
      reconstruction: {
        timingBasis: latest.timingBasis,
        eligibleForIndependentHyp: latest.eligibleForIndependentHyp,
        coordinateQuality: station.coordinateQuality,
        sourceCrs: station.sourceCrs,
        pickQuality: latest.pickQuality,
        recordId: latest.recordId,
        coordinateVersion: station.coordinateVersion,
      },
    };
  }

  // The scene's earthquakes before its start, as reviewed reports.
  get catalogue(): Record<string, unknown>[] {
    return wenchuanCatalogue(this.data);
  }

  // Each channel's envelope over the `seconds` before t, one point per 100 ms
  // (the bin ending there); null where the bin lies outside the record or
  // ends after t less the transport delay.
  waveform(stationId: string, t: number, seconds = 20): WenchuanTrace[] {
    const site = this.sites.find((candidate) => candidate.id === stationId);
    if (!site) return [];
    const count = Math.max(1, Math.min(6_000, Math.round((seconds * 1_000) / BIN_MS)));
    const known = t - this.transportDelayMs;
    return site.station.channels.map((channel) => {
      const points: ([number, number] | null)[] = [];
      for (let k = 1; k <= count; k += 1) {
        const at = t - count * BIN_MS + k * BIN_MS;
        const index = Math.floor((at - channel.startAt) / BIN_MS) - 1;
        const ends = channel.startAt + (index + 1) * BIN_MS;
        points.push(index < 0 || index >= channel.binCount || ends > known ? null : this.bin(channel, index));
      }
      return { component: channel.component, recordId: channel.recordId, points };
    });
  }

  // Every site's motion over the second before t (none before the start).
  motion(t: number): WenchuanObservation[] {
    if (t < this.start) return [];
    return this.sites.map((site) => this.observe(site, t, false)).filter((o): o is WenchuanObservation => o !== null);
  }

  // The motion of the sites the hypocentre replay may use, at their calculation positions.
  hypMotion(t: number): WenchuanObservation[] {
    if (t < this.start) return [];
    return this.sites
      .filter((site) => site.station.allowedForHypReplay)
      .map((site) => this.observe(site, t, true))
      .filter((o): o is WenchuanObservation => o !== null);
  }
}

function checkedChannel(value: unknown, envelopeBytes: number): WenchuanChannel & { raw: Record<string, unknown> } {
  const rangeFail = () => fail(WENCHUAN_TEXTS.range);
  if (!isRecord(value)) throw rangeFail();
  const startAt = timeOf(value.startAt);
  const { byteOffset, binCount, dt, samples } = value;
  if (startAt === null || !Number.isSafeInteger(byteOffset) || (byteOffset as number) < 0 || (byteOffset as number) % 4 !== 0) throw rangeFail();
  if (!Number.isSafeInteger(binCount) || (binCount as number) < 1) throw rangeFail();
  if ((byteOffset as number) + (binCount as number) * BIN_BYTES > envelopeBytes) throw rangeFail();
  if (!isFiniteNumber(dt) || dt <= 0 || !isFiniteNumber(samples) || samples + 1e-9 < ((binCount as number) * 0.1) / dt) throw rangeFail();
  return {
    raw: value,
    component: text(value.component),
    recordId: text(value.recordId),
    startAt,
    binCount: binCount as number,
    byteOffset: byteOffset as number,
    timingBasis: value.timingBasis as WenchuanChannel["timingBasis"],
    eligibleForIndependentHyp: value.eligibleForIndependentHyp === true,
    pickQuality: value.pickQuality ?? null,
  };
}

// Checks a scene against its envelope bytes and builds it.
export function checkWenchuanScene(data: unknown, envelopes: Uint8Array): WenchuanScene {
  if (!isRecord(data)) throw fail(WENCHUAN_TEXTS.version);
  const origin = timeOf(data.originAt);
  const start = timeOf(data.startAt);
  const scenario = data.scenario;
  const delay = isRecord(scenario) ? scenario.transport_delay_s : undefined;
  const versionOk =
    data.version === 2 &&
    data.binSeconds === 0.1 &&
    origin !== null &&
    start === origin - 3_000 &&
    isRecord(scenario) &&
    scenario.missing_data === "no_data" &&
    isFiniteNumber(delay) &&
    delay >= 0 &&
    Array.isArray(data.stations) &&
    data.stations.length <= WENCHUAN_MAX_STATIONS;
  if (!versionOk) throw fail(WENCHUAN_TEXTS.version);
  const transportDelayMs = Math.round((delay as number) * 1_000);
  const stationValues = data.stations as unknown[];

  // Several components may only be joined when their clocks agree.
  for (const station of stationValues) {
    if (!isRecord(station) || !Array.isArray(station.channels) || station.channels.length > MAX_CHANNELS_PER_STATION) throw fail(WENCHUAN_TEXTS.range);
    if (station.channels.length > 1 && !station.channels.every((channel) => isRecord(channel) && channel.syncStatus === "confirmed")) throw fail(WENCHUAN_TEXTS.sync);
  }

  const stations: WenchuanStation[] = [];
  const channels: (WenchuanChannel & { raw: Record<string, unknown> })[] = [];
  for (const value of stationValues as Record<string, unknown>[]) {
    const { latitude, longitude } = value;
    const placed = isFiniteNumber(latitude) && isFiniteNumber(longitude) && Math.abs(latitude) <= 90 && Math.abs(longitude) <= 180;
    const quality = text(value.coordinateQuality);
    if (!placed || quality === "missing" || quality === "conflict" || !Number.isSafeInteger(value.ordinal)) throw fail(WENCHUAN_TEXTS.range);
    const own = (value.channels as unknown[]).map((channel) => checkedChannel(channel, envelopes.byteLength));
    for (const channel of own) {
      if (channel.timingBasis === "model_aligned" && value.allowedForTimingAlignment !== true) throw fail(WENCHUAN_TEXTS.range);
    }
    channels.push(...own);
    const calcLat = value.calculationLatitude;
    const calcLon = value.calculationLongitude;
    const calculated = isFiniteNumber(calcLat) && isFiniteNumber(calcLon) && Math.abs(calcLat) <= 90 && Math.abs(calcLon) <= 180;
    stations.push({
      ordinal: value.ordinal as number,
      stationInstanceId: text(value.stationInstanceId),
      name: text(value.name),
      code: text(value.code),
      recordCodes: Array.isArray(value.recordCodes) ? value.recordCodes.filter((code): code is string => typeof code === "string") : [],
      latitude: latitude as number,
      longitude: longitude as number,
      calculationLatitude: calculated ? calcLat : null,
      calculationLongitude: calculated ? calcLon : null,
      coordinateQuality: quality,
      sourceCrs: value.sourceCrs ?? null,
      coordinateVersion: value.coordinateVersion ?? null,
      allowedForHypReplay: value.allowedForHypReplay !== false,
      channels: own,
    });
  }

  for (const channel of channels) {
    if (channel.timingBasis === "model_aligned") {
      const ok = channel.raw.actualStartAt === undefined || channel.raw.actualStartAt === null;
      if (!ok || channel.eligibleForIndependentHyp || channel.raw.pickReviewStatus !== "accepted") throw fail(WENCHUAN_TEXTS.modelAligned);
    } else if (channel.timingBasis === "absolute_observed") {
      if (timeOf(channel.raw.actualStartAt) !== channel.startAt || !channel.eligibleForIndependentHyp) throw fail(WENCHUAN_TEXTS.absolute);
    } else {
      throw fail(WENCHUAN_TEXTS.unknownBasis);
    }
  }

  const scene = new WenchuanScene(data, envelopes, stations, origin as number, transportDelayMs);
  for (const channel of channels) {
    for (let index = 0; index < channel.binCount; index += 1) {
      const [low, high] = scene.bin(channel, index);
      if (!Number.isFinite(low) || !Number.isFinite(high) || low > high) throw fail(WENCHUAN_TEXTS.nonFinite);
    }
  }
  return scene;
}


// ---------------------------------------------------------------- catalogue

const CATALOGUE_NARRATIVE = (original: string, location: string, magnitude: string) =>
  `CENC 为架空场景标签。原始目录：${original}；定位来源：${location}；震级来源：${magnitude}。最大烈度采用现有中国衰减模型的震中估算；震级按 Ms 等效，深度缺失或超过 70 km 时不估算。`;

// The scene's earthquakes before its start, as reviewed reports, newest first.
export function wenchuanCatalogue(data: unknown): Record<string, unknown>[] {
  if (!isRecord(data)) return [];
  const origin = timeOf(data.originAt);
  const start = timeOf(data.startAt) ?? (origin === null ? null : origin - 3_000);
  if (start === null || !Array.isArray(data.catalogue)) return [];
  const events: { at: number; report: Record<string, unknown> }[] = [];
  for (const event of data.catalogue.slice(0, MAX_CATALOGUE_EVENTS)) {
    if (!isRecord(event)) continue;
    const at = timeOf(event.occurredAt);
    const { latitude, longitude } = event;
    const id = typeof event.id === "string" || Number.isSafeInteger(event.id) ? String(event.id) : "";
    if (at === null || at >= start || id === "" || !isFiniteNumber(latitude) || !isFiniteNumber(longitude) || Math.abs(latitude) > 90 || Math.abs(longitude) > 180) continue;
    const magnitude = isFiniteNumber(event.magnitude) && Math.abs(event.magnitude) <= 99.9 ? event.magnitude : null;
    const depthKm = isFiniteNumber(event.depthKm) && event.depthKm >= 0 && event.depthKm <= 1_000 ? event.depthKm : null;
    let intensity: string | null = null;
    if (magnitude !== null && magnitude > 0 && depthKm !== null) {
      const { value } = chinaIntensity(magnitude, 0, depthKm, longitude < 105);
      if (value !== null) intensity = String(Math.max(1, Math.round(value)));
    }
    const original = text(event.originalSource);
    events.push({
      at,
      report: {
        id: `wenchuan-history-${id}`,
        sourceEventId: id,
        source: "cenc",
        sourceLabel: "CENC · 架空重现场景",
        provider: `用户历史目录 · 原始来源 ${original}`,
        occurredAt: new Date(at).toISOString(),
        latitude,
        longitude,
        place: text(event.place),
        magnitude,
        magnitudeType: typeof event.magnitudeType === "string" ? event.magnitudeType : null,
        depthKm,
        intensity,
        intensityScale: "china",
        intensityEstimated: intensity !== null,
        tsunamiInfo: null,
        status: "reviewed",
        narrative: CATALOGUE_NARRATIVE(original, text(event.locationSource), text(event.magnitudeSource)),
      },
    });
  }
  return events.sort((a, b) => b.at - a.at).map((event) => event.report);
}

// ---------------------------------------------------------------- station features

// One site's observation as the map's station feature.
export function wenchuanFeature(site: WenchuanSite, observation: WenchuanObservation | null, label: string, at: number): StationFeature {
  const station = site.station;
  const properties: StationProperties = {
    ...EMPTY_STATION_VALUES,
    id: site.id,
    kind: "historical-waveform",
    title: site.label,
    summary: label,
    sourceName: label,
    stationCode: station.code,
    physicalStationId: site.physicalId,
    status: "test",
    isTest: true,
    participatesInReaction: true,
    hasData: observation !== null,
  };
  if (observation) {
    const intensity = Number(observation.intensity.toFixed(2));
    properties.updatedAt = new Date(observation.at).toISOString();
    properties.pgaUpdatedAt = properties.updatedAt;
    properties.receivedAt = new Date(at).toISOString();
    properties.measurementTimeVerified = observation.reconstruction.timingBasis === "absolute_observed";
    properties.pgaGal = Number(observation.pgaGal.toFixed(3));
    properties.acceleration = `${observation.pgaGal.toFixed(3)} gal`;
    properties.instrumentalIntensity = intensity;
    properties.intensity = intensity.toFixed(2);
    properties.stationColor = niedColorAtIntensity(intensity);
    properties.pgaSource = "waveform";
    properties.pgaEstimated = false;
    properties.reconstruction = observation.reconstruction;
  }
  return { type: "Feature", id: site.id, geometry: { type: "Point", coordinates: [station.longitude, station.latitude] }, properties };
}
