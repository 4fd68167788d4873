// Memory readings, the ring of samples the memory overlay fills, and the
// diagnostics record the user exports by hand. Nothing is sent anywhere.
//
// Contract:
// - `sampleMemoryUsage` answers one reading or fails with MEMORY_UNREADABLE
//   (desktop) or MEMORY_UNSUPPORTED_TEXT (Web Preview); each success offers a
//   sample to the ring, which keeps samples at least 10 s apart, at most 180.
// - `buildPreviewDiagnostics` asks for the runtime information and one reading
//   together; either may fail without failing the record.
// Single page thread; the ring lives as long as the page.

import { translateText, type TextKey } from "@/i18n/text-tables";
import { APP_VERSION, BUILD_NUMBER, DATA_MODE, diagnosticsPlatform } from "@/platform/build-info";
import { getRuntimeInfo } from "@/platform/bridge";
import type { MapMemorySnapshot, MemoryDiagnostics, MemoryMetric, MemorySample, PreviewDiagnostics, ReplayRetention } from "@/platform/contracts";
import { exportPreviewDiagnostics as writePreviewDiagnostics, getAppMemoryUsage } from "@/platform/native";
import { relayToMainWindow, windowRole } from "@/platform/window-role";

export const MEMORY_UNREADABLE = "performance.memoryUnreadable" satisfies TextKey;
const SAMPLING_INTERVAL_MS = 10_000;
const SAMPLE_LIMIT = 180;
export const DIAGNOSTICS_METHOD = "diagnostics";

export interface MemoryUsageReading {
  bytes: number;
  metric: MemoryMetric;
  privateCommitBytes: number | null;
}

const byteValue = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;

let ring: MemorySample[] = [];
let mapProvider: (() => MapMemorySnapshot | null) | null = null;
let clock: () => number = () => Date.now();
let replayRetentionProvider: (() => ReplayRetention | null) | null = null;

// The base map answers whether a page holds it, its canvas size and how many maps were made.
export function setMapMemoryProvider(provider: (() => MapMemorySnapshot | null) | null): void {
  mapProvider = provider;
}

// The live recorder's counters; the record leaves them out while it has none.
export function setReplayRetentionProvider(provider: (() => ReplayRetention | null) | null): void {
  replayRetentionProvider = provider;
}

function replayRetention(): ReplayRetention | null {
  try {
    return replayRetentionProvider?.() ?? null;
  } catch {
    return null;
  }
}

function mapSnapshot(): MapMemorySnapshot | null {
  try {
    const snapshot = mapProvider?.() ?? null;
    if (!snapshot) return null;
    return { active: snapshot.active === true, canvasPixels: byteValue(snapshot.canvasPixels) ?? 0, instancesCreated: byteValue(snapshot.instancesCreated) ?? 0 };
  } catch {
    return null;
  }
}

// Dropped when the newest sample is under 10 s old; the ring is cut to the last 180.
function offerMemorySample(sample: MemorySample): void {
  const newest = ring.at(-1);
  if (newest && sample.at - newest.at < SAMPLING_INTERVAL_MS) return;
  ring = [...ring, sample].slice(-SAMPLE_LIMIT);
}

export function memoryDiagnostics(): MemoryDiagnostics {
  return { samplingIntervalMs: SAMPLING_INTERVAL_MS, sampleLimit: SAMPLE_LIMIT, samples: ring.map((sample) => ({ ...sample, map: sample.map ? { ...sample.map } : null })) };
}

export async function sampleMemoryUsage(): Promise<MemoryUsageReading> {
  const reading = await getAppMemoryUsage();
  if (reading.kind === "script-heap") {
    const bytes = byteValue(reading.usedBytes);
    if (bytes === null) throw new Error(translateText(MEMORY_UNREADABLE));
    offerMemorySample({
      at: clock(),
      processBytes: null,
      metric: "js-heap",
      privateCommitBytes: null,
      jsHeapBytes: bytes,
      jsHeapCapacityBytes: byteValue(reading.totalBytes),
      map: mapSnapshot(),
    });
    return { bytes, metric: "js-heap", privateCommitBytes: null };
  }
  const privateWorkingSet = byteValue(reading.usage?.privateWorkingSetBytes);
  const privateCommitBytes = byteValue(reading.usage?.privateCommitBytes);
  const bytes = privateWorkingSet ?? privateCommitBytes;
  if (bytes === null) throw new Error(translateText(MEMORY_UNREADABLE));
  const metric: MemoryMetric = privateWorkingSet !== null ? "private-working-set" : "private-commit";
  offerMemorySample({ at: clock(), processBytes: bytes, metric, privateCommitBytes, jsHeapBytes: null, jsHeapCapacityBytes: null, map: mapSnapshot() });
  return { bytes, metric, privateCommitBytes };
}

export async function buildPreviewDiagnostics(): Promise<PreviewDiagnostics> {
  const [runtime, memory] = await Promise.allSettled([getRuntimeInfo(), sampleMemoryUsage()]);
  const retention = replayRetention();
  return {
    formatVersion: 1,
    createdAt: new Date(clock()).toISOString(),
    version: APP_VERSION,
    build: BUILD_NUMBER,
    platform: runtime.status === "fulfilled" ? diagnosticsPlatform(runtime.value.platform) : "other",
    dataMode: DATA_MODE,
    memoryBytes: memory.status === "fulfilled" ? memory.value.bytes : null,
    updateMode: "in-app",
    memoryDiagnostics: memoryDiagnostics(),
    ...(retention ? { replayRetention: { ...retention } } : {}),
  };
}

// The written file's path on the desktop; null where the browser downloaded it.
// The settings window hands this to the main window, whose ring the overlay fills.
export async function exportPreviewDiagnostics(): Promise<string | null> {
  if (windowRole() === "settings") return (await relayToMainWindow("settings", DIAGNOSTICS_METHOD, null)) as string | null;
  return writePreviewDiagnostics(await buildPreviewDiagnostics());
}

// For tests: an empty ring and the given clock.
export function resetDiagnosticsForTest(now: () => number = () => Date.now()): void {
  ring = [];
  mapProvider = null;
  replayRetentionProvider = null;
  clock = now;
}
