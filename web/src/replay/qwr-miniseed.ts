// A package's raw seismometer waveforms ("mseed/2", "mseed/3") turned into the
// station frames of one replay station.
//
// Contract: `loadQwrMiniSeed` checks the resource's files (one station JSON,
// one response XML, one or more waveform files, nothing else), reads them through the
// package (each verified), keeps the waveform bytes under 32 MiB in total and
// has the back end's offline measurement (`decode_qwr_miniseed`) produce the
// readings; the back end's error texts pass through unchanged. It needs the
// desktop application. Frames are at the later of the item time and the
// reading time; with a sink they go over in batches of 64.

import type { StationFeature } from "@/map/station-lists";
import { decodeQwrMiniseed, MINISEED_DESKTOP_ONLY } from "@/platform/native";
import { isDesktopApp } from "@/platform/bridge";
import type { QwrMiniseedInput, QwrMiniseedStep } from "@/platform/contracts";
import { QwrError, type QwrPackage, type QwrResource } from "./qwr-package";
import type { ReplayFrame, ReplaySink } from "./replay-frame";

export const MINISEED_TEXTS = {
  desktopOnly: MINISEED_DESKTOP_ONLY,
  files: "miniSEED 资源需包含台站信息 JSON、仪器响应 XML 和波形文件。",
  station: "miniSEED 台站元信息无效。",
  tooLarge: "单组 miniSEED 超过 32 MiB，请分段导出。",
  empty: "miniSEED 未产生完整的受支持三分量记录。",
} as const;

const MINISEED_MAX_BYTES = 33_554_432;
const SINK_BATCH = 64;
const WAVEFORM_FILE = /\.(mseed|miniseed)$/i;

export type MiniseedDecoder = (input: QwrMiniseedInput) => Promise<QwrMiniseedStep[]>;

interface StationInfo {
  id: string;
  name: string;
  latitude: number;
  longitude: number;
  network: string;
  station: string;
  location: string;
}

function splitPaths(resource: QwrResource): { json: string; xml: string; waveforms: string[] } {
  const json = resource.paths.filter((path) => path.toLowerCase().endsWith(".json"));
  const xml = resource.paths.filter((path) => path.toLowerCase().endsWith(".xml"));
  const waveforms = resource.paths.filter((path) => WAVEFORM_FILE.test(path));
  // A resource holds these three kinds of file and nothing else.
  const known = json.length + xml.length + waveforms.length === resource.paths.length;
  if (!known || json.length !== 1 || xml.length !== 1 || waveforms.length === 0) throw new QwrError(MINISEED_TEXTS.files);
  return { json: json[0]!, xml: xml[0]!, waveforms };
}

function checkStation(value: unknown): StationInfo {
  const fail = () => new QwrError(MINISEED_TEXTS.station);
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw fail();
  const info = value as Record<string, unknown>;
  const texts = ["name", "network", "station", "location"].every((field) => typeof info[field] === "string");
  const { id, latitude, longitude } = info;
  if (typeof id !== "string" || id === "" || !texts) throw fail();
  if (typeof latitude !== "number" || !Number.isFinite(latitude) || Math.abs(latitude) > 90) throw fail();
  if (typeof longitude !== "number" || !Number.isFinite(longitude) || Math.abs(longitude) > 180) throw fail();
  return info as unknown as StationInfo;
}

function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

function stationFeature(info: StationInfo, resource: QwrResource, step: QwrMiniseedStep): StationFeature {
  const reading = step.reading;
  const pga = typeof reading.pgaGal === "number" && Number.isFinite(reading.pgaGal) ? reading.pgaGal : null;
  const intensity = typeof reading.intensity === "number" && Number.isFinite(reading.intensity) ? reading.intensity.toFixed(1) : "---";
  const state = typeof reading.measurement?.state === "string" && reading.measurement.state !== "" ? reading.measurement.state : "unavailable";
  const seenAt = typeof reading.lastSeenAtMs === "number" && Number.isFinite(reading.lastSeenAtMs) ? reading.lastSeenAtMs : step.at;
  const id = `qwr-mseed-${info.id}`;
  return {
    type: "Feature",
    id,
    geometry: { type: "Point", coordinates: [info.longitude, info.latitude] },
    properties: {
      id,
      hazard: "station",
      kind: "qwr-miniseed",
      title: info.name,
      summary: `miniSEED · ${state}；震度由 PGA 预估`,
      sourceName: resource.source,
      severity: "info",
      status: "observed",
      isTest: false,
      updatedAt: new Date(seenAt).toISOString(),
      hasData: pga !== null,
      ...(pga !== null ? { pgaGal: pga, pgaSource: "waveform" } : {}),
      intensity,
      surfaceIntensity: intensity,
      measurementTimeVerified: state === "ready",
    },
  };
}

export async function loadQwrMiniSeed(
  pkg: QwrPackage,
  resource: QwrResource,
  itemAt: number,
  signal?: AbortSignal,
  sink?: ReplaySink,
  // Tests hand in their own decoder; otherwise the back end's, desktop only.
  decoder?: MiniseedDecoder,
): Promise<ReplayFrame[]> {
  if (!decoder && !isDesktopApp()) throw new QwrError(MINISEED_TEXTS.desktopOnly);
  const decode = decoder ?? decodeQwrMiniseed;
  const paths = splitPaths(resource);
  const info = checkStation(await pkg.json(paths.json, signal));
  const xml = new TextDecoder("utf-8").decode(await pkg.bytes(paths.xml, signal));
  const files: number[][] = [];
  let total = 0;
  for (const path of paths.waveforms) {
    const entry = pkg.entry(path);
    if (entry && total + entry.size > MINISEED_MAX_BYTES) throw new QwrError(MINISEED_TEXTS.tooLarge);
    const bytes = await pkg.bytes(path, signal);
    total += bytes.byteLength;
    if (total > MINISEED_MAX_BYTES) throw new QwrError(MINISEED_TEXTS.tooLarge);
    files.push(Array.from(bytes));
  }
  let steps: QwrMiniseedStep[];
  try {
    steps = await decode({ files, xml, network: info.network, station: info.station, location: info.location });
  } catch (reason) {
    throw new QwrError(messageOf(reason));
  }
  if (!Array.isArray(steps) || steps.length === 0) throw new QwrError(MINISEED_TEXTS.empty);
  const frames: ReplayFrame[] = [];
  for (const step of steps) {
    signal?.throwIfAborted();
    frames.push({ kind: "stations", at: Math.max(itemAt, step.at), features: [stationFeature(info, resource, step)] });
    if (sink && frames.length >= SINK_BATCH) await sink(frames.splice(0));
  }
  if (sink && frames.length > 0) await sink(frames.splice(0));
  return frames;
}
