import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick, shallowRef } from "vue";
import { applyExternalUiPreferences, resetUiPreferencesMirror } from "@/preferences/ui-preferences";
import { emptyWarningSection, type WarningSection } from "@/eew/warning-types";
import type { HypWorkerMessage } from "@/workers/hypocentre-worker-service";
import { HypRuntime } from "./runtime";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { ReplayFrame } from "@/replay/qwr-replay";
import { EarthquakeReplayPlayer } from "@/replay/replay-player";
import { unloadImportedReplay } from "@/replay/qwr-unload";
import type { WenchuanScene } from "@/replay/qwr-wenchuan";
import {
  ingestHypArchive,
  installSelfSensing,
  resetHypArchive,
  setHypRuntimeFactory,
  startHypArchive,
  startHypReplay,
  stopHypReplay,
  tickHypArchive,
} from "./self-sensing";
import { hypState } from "./state";

// The main window's watch over the preferences, with a runtime on a scripted worker.
function scripted() {
  const sent: HypWorkerMessage[] = [];
  let workers = 0;
  let stopped = 0;
  const runtime = new HypRuntime({
    startWorker: () => {
      workers += 1;
      return { send: (message) => sent.push(structuredClone(message)), stop: () => (stopped += 1) };
    },
    now: () => Date.now(),
    desktop: true,
    smartSelection: () => true,
    directPs: () => null,
  });
  return { runtime, sent, counts: () => ({ workers, stopped }) };
}

const settle = async () => {
  for (let index = 0; index < 10; index += 1) await Promise.resolve();
  await nextTick();
};

let uninstall: (() => void) | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  resetUiPreferencesMirror();
});
afterEach(() => {
  uninstall?.();
  uninstall = null;
  setHypRuntimeFactory(null);
  vi.useRealTimers();
});

describe("self-sensing in the main window", () => {
  it("follows the preference and the station connections, and restarts on a network switch", async () => {
    const { runtime, sent, counts } = scripted();
    setHypRuntimeFactory(async () => runtime);
    const section = shallowRef<WarningSection>(emptyWarningSection());
    uninstall = installSelfSensing(() => section.value);
    await settle();
    expect(sent).toEqual([]);

    applyExternalUiPreferences({ srevHypEnabled: true });
    await settle();
    expect(hypState.diagnostics.running).toBe(true);
    const liveResets = () => sent.filter((message) => message.type === "reset" && message.mode === "live").map((message) => message.generation);
    expect(liveResets()).toEqual([1]);

    applyExternalUiPreferences({ srevHypEnabled: true, showTremData: false });
    await settle();
    expect(hypState.diagnostics.running).toBe(true);
    // The stop's reset, then the fresh engine's.
    expect(liveResets()).toEqual([1, 2, 3]);
    expect(counts()).toEqual({ workers: 2, stopped: 1 });

    applyExternalUiPreferences({ srevHypEnabled: true, showTremData: false, stationConnectionsEnabled: false });
    await settle();
    expect(hypState.diagnostics.running).toBe(false);
    expect(counts().stopped).toBe(2);

    applyExternalUiPreferences({ srevHypEnabled: false });
    await settle();
    expect(hypState.diagnostics.globalStatus).toBe("stopped");
  });

  it("a network switch starts only live afresh: the Wenchuan scene plays on; unloading its package ends it", async () => {
    const { runtime, sent } = scripted();
    setHypRuntimeFactory(async () => runtime);
    applyExternalUiPreferences({ srevHypEnabled: true });
    uninstall = installSelfSensing(() => emptyWarningSection());
    await settle();
    const start = Date.UTC(2026, 0, 1);
    const scene = { start, end: start + 60_000, sites: [], data: {}, catalogue: [], hypMotion: () => [], motion: () => [] } as unknown as WenchuanScene;
    await startHypReplay("wenchuan-2008", async () => scene);
    const replayGeneration = () => sent.filter((message) => message.mode === "replay").at(-1)!.generation;
    const before = replayGeneration();

    applyExternalUiPreferences({ srevHypEnabled: true, showTremData: false });
    await settle();
    expect(hypState.replay).toMatchObject({ scenario: "wenchuan-2008", enabled: true, playing: true });
    expect(hypState.diagnostics.running).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(replayGeneration()).toBe(before);
    expect(sent.filter((message) => message.type === "reset" && message.mode === "live").map((message) => message.generation)).toEqual([1, 2, 3]);

    // The library's store works on real timers.
    vi.useRealTimers();
    await unloadImportedReplay("wenchuan-2008");
    expect([hypState.replay.enabled, hypState.wenchuanScene.value]).toEqual([false, null]);
    expect(hypState.diagnostics.running).toBe(true);
  });

  it("unloading the Wenchuan package while its scene loads ends the start and waits for it", async () => {
    const { runtime } = scripted();
    setHypRuntimeFactory(async () => runtime);
    uninstall = installSelfSensing(() => emptyWarningSection());
    vi.useRealTimers();
    let loaded!: (scene: WenchuanScene) => void;
    const starting = startHypReplay("wenchuan-2008", () => new Promise((resolve) => (loaded = resolve)));
    let unloaded = false;
    const unloading = unloadImportedReplay("wenchuan-2008").then(() => (unloaded = true));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(unloaded).toBe(false);
    const start = Date.UTC(2026, 0, 1);
    loaded({ start, end: start + 60_000, sites: [], data: {}, catalogue: [], hypMotion: () => [], motion: () => [] } as unknown as WenchuanScene);
    await starting;
    await unloading;
    expect(hypState.replay.enabled).toBe(false);
  });

  it("does not load the runtime while the feature is off", async () => {
    const factory = vi.fn(async () => scripted().runtime);
    setHypRuntimeFactory(factory);
    uninstall = installSelfSensing(() => emptyWarningSection());
    await settle();
    expect(factory).not.toHaveBeenCalled();
  });
});

describe("archive playback through the main window's runtime", () => {
  it("shares one runtime between a live start and a replay start that overlap, and hands the replay's frames to its replay ingest, through a network switch", async () => {
    const { runtime, sent, counts } = scripted();
    let loaded!: (value: HypRuntime) => void;
    const factory = vi.fn(() => new Promise<HypRuntime>((resolve) => (loaded = resolve)));
    setHypRuntimeFactory(factory);
    applyExternalUiPreferences({ srevHypEnabled: true });
    uninstall = installSelfSensing(() => emptyWarningSection());
    await settle();

    const origin = Date.UTC(2026, 11, 15, 8, 0, 0);
    vi.setSystemTime(origin + 3_600_000);
    let monotonic = 0;
    const frame: ReplayFrame = {
      kind: "stations",
      at: origin + 1_000,
      features: [{ type: "Feature", id: "trem-1", geometry: { type: "Point", coordinates: [121, 24] }, properties: { id: "trem-1", stationNetwork: "TREM", updatedAt: new Date(origin + 1_000).toISOString() } }],
    };
    const player = new EarthquakeReplayPlayer({
      now: () => Date.now(),
      monotonic: () => monotonic,
      timers: { setInterval: () => 1, clearInterval: () => {} },
      readLocal: async () => [frame],
      archive: { enabled: () => true, start: startHypArchive, reset: resetHypArchive, ingest: (f) => ingestHypArchive(f, true), tick: tickHypArchive, stop: stopHypReplay },
    });
    const event = { id: "q1", source: "jma", occurredAt: new Date(origin).toISOString(), latitude: 24, longitude: 100, place: "花蓮", magnitude: 7, depthKm: 10, reports: [] };
    await player.start(event as unknown as CatalogueEvent);
    loaded(runtime);
    await settle();
    monotonic += 6_500;
    player.tick();

    expect(factory).toHaveBeenCalledOnce();
    expect(counts().workers).toBe(1);
    expect(hypState.diagnostics.running).toBe(true);
    const replay = sent.filter((message) => message.mode === "replay").map((message) => `${message.type} ${message.now - origin}`);
    expect(replay).toContain("ingest 1000");
    expect(sent.some((message) => message.type === "reset" && message.mode === "live")).toBe(true);

    // A network switch starts live self-sensing afresh; the archive's frames still reach the same replay engine.
    const generation = sent.filter((message) => message.mode === "replay").at(-1)!.generation;
    applyExternalUiPreferences({ srevHypEnabled: true, showTremData: false });
    await settle();
    expect(hypState.replay.archiveEnabled).toBe(true);
    const before = sent.length;
    monotonic += 2_000;
    player.tick();
    const later = sent.slice(before).filter((message) => message.mode === "replay");
    expect(later.length).toBeGreaterThan(0);
    expect(later.every((message) => message.generation === generation && message.type !== "reset")).toBe(true);
    player.stop();
  });
});
