// Runs inside Chromium: what the station feeds cost per update.
// 1. A global station snapshot of 16,000 stations, 2,000 of them changed since
//    the last: strict validation plus the incremental feature update, against
//    JSON.parse of the same text alone.
// 2. A 352×400 NIED monitor GIF: decoding it to pixels and sampling every
//    station of the committed list, against createImageBitmap alone.
import { GlobalStationFeatures } from "@/map/global-stations/global-station-features";
import { validateStationSnapshot } from "@/map/global-stations/station-snapshot";
import { decodeGif, sampleNiedImage } from "@/map/station-feeds/nied-images";
import { loadNiedStationList } from "@/map/station-lists";
import niedStationData from "../data/nied-stations.json";
import { publishBenchResult } from "./bench-result";

export interface StationFeedsBenchResult {
  parseMs: number;
  validateAndDiffMs: number;
  snapshotRatio: number;
  changedPerUpdate: number;
  bitmapMs: number;
  decodeAndSampleMs: number;
  imageRatio: number;
  sampledStations: number;
}

const NOW = Date.parse("2026-03-01T00:00:00Z");
const STATIONS = 16_000;
const CHANGED = 2_000;

function snapshotText(round: number): string {
  const stations = Array.from({ length: STATIONS }, (_, i) => {
    const changed = i < CHANGED && round % 2 === 1;
    return {
      physicalId: `N${i % 97}.S${i}`,
      nslc: `N${i % 97}.S${i}.00.HHZ`,
      provider: "bench",
      providerName: "Bench provider",
      label: `Station ${i}`,
      latitude: -60 + (i % 120),
      longitude: -170 + ((i * 7) % 340),
      sampleEndAt: i % 5 === 0 ? null : NOW - 1_000 - (changed ? 500 : 0),
      receivedAt: i % 5 === 0 ? null : NOW - 500,
      sampleRate: 100,
      responseStatus: "verified",
      status: i % 5 === 0 ? "waiting" : "fresh",
      verticalPgaGal: i % 5 === 0 ? null : ((i % 50) + (changed ? 1 : 0)) / 10,
      amplitudeAt: i % 5 === 0 ? null : NOW - 1_000,
      product: "waveform",
    };
  });
  return JSON.stringify({ schemaVersion: 1, generatedAt: NOW, stations, providers: [{ id: "bench", name: "Bench provider", status: "ready", error: null }] });
}

function timeRounds(rounds: number, run: (round: number) => void): number {
  const started = performance.now();
  for (let round = 0; round < rounds; round += 1) run(round);
  return (performance.now() - started) / rounds;
}

async function timeRoundsAsync(rounds: number, run: () => Promise<void>): Promise<number> {
  const started = performance.now();
  for (let round = 0; round < rounds; round += 1) await run();
  return (performance.now() - started) / rounds;
}

async function main(): Promise<StationFeedsBenchResult> {
  const texts = [snapshotText(0), snapshotText(1)];
  const ROUNDS = 12;
  let sink = 0;
  const parseMs = timeRounds(ROUNDS, (round) => {
    sink += (JSON.parse(texts[round % 2]!) as { stations: unknown[] }).stations.length;
  });
  const features = new GlobalStationFeatures();
  features.update(validateStationSnapshot(JSON.parse(texts[0]!)), NOW, "pga");
  let changed = 0;
  const validateAndDiffMs = timeRounds(ROUNDS, (round) => {
    const update = features.update(validateStationSnapshot(JSON.parse(texts[(round + 1) % 2]!)), NOW, "pga");
    changed = update.changed.length;
  });

  const gif = new Uint8Array(await (await fetch("/nied.gif")).arrayBuffer());
  const stations = loadNiedStationList(niedStationData).features;
  const IMAGE_ROUNDS = 60;
  const bitmapMs = await timeRoundsAsync(IMAGE_ROUNDS, async () => {
    const bitmap = await createImageBitmap(new Blob([gif], { type: "image/gif" }));
    sink += bitmap.width;
    bitmap.close();
  });
  let sampled = 0;
  const decodeAndSampleMs = await timeRoundsAsync(IMAGE_ROUNDS, async () => {
    const pixels = await decodeGif(gif);
    sampled = sampleNiedImage(pixels, stations, "surface", "intensity").size;
  });
  if (sink < 0) throw new Error("unreachable");
  return {
    parseMs,
    validateAndDiffMs,
    snapshotRatio: validateAndDiffMs / parseMs,
    changedPerUpdate: changed,
    bitmapMs,
    decodeAndSampleMs,
    imageRatio: decodeAndSampleMs / bitmapMs,
    sampledStations: sampled,
  };
}

publishBenchResult(main());
