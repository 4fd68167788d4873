// Synthetic replay inputs for tests: one-resource packages, NIED-like station
// lists and a pixel decoder standing in for GIF decoding. Every value is made
// here; nothing stands for a real recording.

import type { Pixels } from "@/map/station-feeds/nied-images";
import { EMPTY_STATION_VALUES, type StationFeature } from "@/map/station-lists";
import { niedColorAtIntensity } from "@/seismic/nied-color-scale";
import type { QwrItemKind } from "../qwr-package";
import { replaySha256 } from "../qwr-package";
import { KUMAMOTO_START, japanStamp } from "../qwr-scenarios";
import { buildQwr, type BuilderEntry } from "./qwr-builder";

export const T0 = Date.UTC(2026, 0, 1, 0, 0, 0);
export const T_END = T0 + 120_000;

export interface OneResource {
  kind: QwrItemKind;
  format: string;
  data: unknown;
  // Timeline items [at, record?]; the path is the resource's first.
  items: [number, number?][];
  paths?: string[];
  extraEntries?: BuilderEntry[];
  startAt?: number;
  endAt?: number;
}

// A package with one resource and the timeline that plays it.
export function oneResourcePackage(options: OneResource): Promise<Uint8Array<ArrayBuffer>> {
  const paths = options.paths ?? [`${options.kind}/data.json`];
  const events = options.items.map(([at, record]) => ({ kind: options.kind, at, resource: "res", path: paths[0], ...(record === undefined ? {} : { record }) }));
  return buildQwr({
    entries: [
      { path: paths[0]!, data: options.data, encoding: "gzip" },
      ...(options.extraEntries ?? []),
      { path: "timeline.json", data: { version: 1, startAt: options.startAt ?? T0, endAt: options.endAt ?? T_END, events } },
    ],
    contents: {
      [options.kind]: [{ id: "res", format: options.format, paths }],
      timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
    },
  });
}

// Stations at pixels (0,0), (1,0), ...: a K-NET and a KiK-net one.
export function pixelStations(count = 2): StationFeature[] {
  return Array.from({ length: count }, (_, index) => {
    const id = `intensity-station-T${index}`;
    return {
      type: "Feature" as const,
      id,
      geometry: { type: "Point" as const, coordinates: [130 + index, 33] },
      properties: { ...EMPTY_STATION_VALUES, id, kind: "intensity-station", title: `T${index}`, stationNetwork: index % 2 ? "kiK_net" : "k_NET", stationCode: `T${index}`, sampleX: index, sampleY: 0, sourceName: "NIED" },
    };
  });
}

// Bytes [a, b, ...] as one row of pixels coloured at intensity value / 10 − 3
// (255 leaves the pixel transparent); a first byte of 0xFF 0xFF fails.
export async function bytePixels(bytes: Uint8Array): Promise<Pixels> {
  if (bytes.length === 0 || (bytes[0] === 0xff && bytes[1] === 0xff)) throw new Error("not an image");
  const data = new Uint8ClampedArray(bytes.length * 4);
  bytes.forEach((value, index) => {
    if (value === 255) return;
    const hex = niedColorAtIntensity(value / 10 - 3);
    data.set([parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16), 255], index * 4);
  });
  return { width: bytes.length, height: 1, data };
}

export const base64Of = (bytes: readonly number[]) => btoa(String.fromCharCode(...bytes));
export const isoAt = (ms: number) => new Date(ms).toISOString();

// A Kumamoto scene: 30 report rows and the images of 120 seconds, all made up.
// JST clock text for an offset in seconds from the scenario start (16:27:15).
const jst = (seconds: number) => {
  const total = 16 * 3600 + 27 * 60 + 15 + seconds;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(total / 3600))}:${pad(Math.floor(total / 60) % 60)}:${pad(total % 60)}`;
};

export function reportRow(k: number, extra: Partial<Record<number, string>> = {}): string[] {
  const row = [
    String(k + 1),
    `2026/07/28 ${jst(5 + k)}`,
    jst(6 + k),
    "",
    "2026/07/28 16:27:18",
    "熊本県熊本地方",
    "32.6",
    "130.7",
    "10km",
    "M 7.1",
    k === 29 ? "最大予測震度７ 最終報" : "最大予測震度６強",
    "",
    "",
    k > 3 ? "TRUE" : "FALSE",
  ];
  for (const [index, value] of Object.entries(extra)) row[Number(index)] = value!;
  return row;
}

export async function kumamotoScene(edit?: (scene: { images: Record<string, string>[]; reports: string[][] }) => void, imageCount = 120) {
  const images: Record<string, string>[] = [];
  for (let i = 0; i < imageCount; i += 1) {
    const bytes = [30 + (i % 40), 20];
    images.push({ name: `${japanStamp(KUMAMOTO_START + i * 1_000)}.jma_s.gif`, base64: base64Of(bytes), sha256: await replaySha256(new Uint8Array(bytes)) });
  }
  const scene = { version: 1, eventId: "20260728162718", eewSource: "https://example.invalid/eew", images, reports: Array.from({ length: 30 }, (_, k) => reportRow(k)) };
  edit?.(scene);
  return scene;
}

