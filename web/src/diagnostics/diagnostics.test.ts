import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { translateText } from "@/i18n/text-tables";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { installMainWindowRelay, setWindowRole } from "@/platform/window-role";
import { createPinia } from "pinia";
import type { Router } from "vue-router";
import { registerSettingsRelayMethod, runSettingsRelayMethod, SETTINGS_RELAY_UNSUPPORTED } from "@/relay/settings-relay-methods";
import {
  buildPreviewDiagnostics,
  DIAGNOSTICS_METHOD,
  exportPreviewDiagnostics,
  MEMORY_UNREADABLE,
  memoryDiagnostics,
  resetDiagnosticsForTest,
  sampleMemoryUsage,
  setMapMemoryProvider,
  setReplayRetentionProvider,
} from "./diagnostics";

const RUNTIME = { productName: "QuorvelWeather", version: "1.0.12-beta.1", platform: "linux" };
const usage = (privateWorkingSetBytes: number | null, privateCommitBytes: number | null) => ({
  value: { privateWorkingSetBytes, privateCommitBytes, workingSetBytes: 900 },
});

let now = Date.UTC(2026, 11, 15, 8, 0, 0);

beforeEach(() => {
  now = Date.UTC(2026, 11, 15, 8, 0, 0);
  resetDiagnosticsForTest(() => now);
  setWindowRole("main");
});

afterEach(() => {
  removeFakeBackend();
  installMainWindowRelay("settings", null);
  resetDiagnosticsForTest();
});

describe("memory readings", () => {
  it("readings every second for five minutes leave 30 samples 10 s apart", async () => {
    installFakeBackend({ commands: { get_app_memory_usage: usage(1000, 2000) } });
    for (let second = 0; second < 300; second += 1) {
      await sampleMemoryUsage();
      now += 1000;
    }
    const { samples } = memoryDiagnostics();
    expect(samples).toHaveLength(30);
    expect(samples.slice(1).every((sample, index) => sample.at - samples[index]!.at === 10_000)).toBe(true);
  });

  it("the ring keeps the last 180 samples", async () => {
    installFakeBackend({ commands: { get_app_memory_usage: usage(1000, 2000) } });
    const start = now;
    for (let index = 0; index < 200; index += 1) {
      await sampleMemoryUsage();
      now += 10_000;
    }
    const { samples, sampleLimit, samplingIntervalMs } = memoryDiagnostics();
    expect([samples.length, sampleLimit, samplingIntervalMs]).toEqual([180, 180, 10_000]);
    expect(samples[0]!.at).toBe(start + 20 * 10_000);
  });

  it.each([
    ["a working set", usage(1000, 2000), { bytes: 1000, metric: "private-working-set", privateCommitBytes: 2000 }],
    ["no working set", usage(null, 2000), { bytes: 2000, metric: "private-commit", privateCommitBytes: 2000 }],
    ["a negative working set", usage(-1, 2000), { bytes: 2000, metric: "private-commit", privateCommitBytes: 2000 }],
    ["neither", usage(null, null), translateText(MEMORY_UNREADABLE)],
  ] as const)("%s", async (_name, answer, expected) => {
    installFakeBackend({ commands: { get_app_memory_usage: answer } });
    if (typeof expected === "string") {
      await expect(sampleMemoryUsage()).rejects.toThrow(expected);
      expect(memoryDiagnostics().samples).toEqual([]);
    } else {
      await expect(sampleMemoryUsage()).resolves.toEqual(expected);
      expect(memoryDiagnostics().samples[0]!.metric).toBe(expected.metric);
    }
  });

  it("samples carry the base map's snapshot, or null while there is no map", async () => {
    installFakeBackend({ commands: { get_app_memory_usage: usage(1000, 2000) } });
    await sampleMemoryUsage();
    setMapMemoryProvider(() => ({ active: true, canvasPixels: 960 * 600, instancesCreated: 2 }));
    now += 10_000;
    await sampleMemoryUsage();
    expect(JSON.stringify(memoryDiagnostics().samples.map((sample) => sample.map))).toBe(
      '[null,{"active":true,"canvasPixels":576000,"instancesCreated":2}]',
    );
  });
});

describe("the diagnostics record", () => {
  it("with the overlay off an export holds one sample; the record's fields are in order", async () => {
    const backend = installFakeBackend({
      commands: {
        get_runtime_info: { value: RUNTIME },
        get_app_memory_usage: usage(123456, 234567),
        export_preview_diagnostics: { value: "/home/u/Downloads/quorvel-preview-diagnostics.json" },
      },
    });
    await expect(exportPreviewDiagnostics()).resolves.toBe("/home/u/Downloads/quorvel-preview-diagnostics.json");
    const { data } = (backend.callsOf("export_preview_diagnostics") as Array<{ data: unknown }>)[0]!;
    expect(JSON.stringify(data)).toBe(
      JSON.stringify({
        formatVersion: 1,
        createdAt: "2026-12-15T08:00:00.000Z",
        version: "1.0.12-beta.1",
        build: "20261206.1342",
        platform: "linux",
        dataMode: "remote",
        memoryBytes: 123456,
        updateMode: "in-app",
        memoryDiagnostics: {
          samplingIntervalMs: 10000,
          sampleLimit: 180,
          samples: [
            {
              at: now,
              processBytes: 123456,
              metric: "private-working-set",
              privateCommitBytes: 234567,
              jsHeapBytes: null,
              jsHeapCapacityBytes: null,
              map: null,
            },
          ],
        },
      }),
    );
  });

  it.each([
    ["runtime information fails", { error: "boom" }, usage(1, 2), "other", 1],
    ["an unknown platform", { value: { ...RUNTIME, platform: "freebsd" } }, usage(1, 2), "other", 1],
    ["the reading fails", { value: { ...RUNTIME, platform: "windows" } }, { error: "无法读取" }, "windows", null],
  ] as const)("%s: the record is still built", async (_name, runtime, memory, platform, bytes) => {
    installFakeBackend({ commands: { get_runtime_info: runtime as never, get_app_memory_usage: memory as never } });
    const record = await buildPreviewDiagnostics();
    expect([record.platform, record.memoryBytes]).toEqual([platform, bytes]);
  });

  it("the live recorder's counters follow the memory record, in their order; none leaves the key out", async () => {
    installFakeBackend({ commands: { get_runtime_info: { value: RUNTIME }, get_app_memory_usage: usage(1, 2) } });
    setReplayRetentionProvider(() => null);
    expect(Object.keys(await buildPreviewDiagnostics())).not.toContain("replayRetention");
    setReplayRetentionProvider(() => ({ memoryBytes: 1, pendingBytes: 2, writingBytes: 3, pendingFrames: 4, stations: 5 }));
    const record = await buildPreviewDiagnostics();
    expect(Object.keys(record).slice(-2)).toEqual(["memoryDiagnostics", "replayRetention"]);
    expect(JSON.stringify(record.replayRetention)).toBe('{"memoryBytes":1,"pendingBytes":2,"writingBytes":3,"pendingFrames":4,"stations":5}');
    setReplayRetentionProvider(() => {
      throw new Error("recorder gone");
    });
    expect(Object.keys(await buildPreviewDiagnostics())).not.toContain("replayRetention");
  });

  it("from the settings window the export answers the main window's path", async () => {
    setWindowRole("settings");
    const asked: unknown[] = [];
    installMainWindowRelay("settings", async (method, value) => {
      asked.push([method, value]);
      return "/home/u/Downloads/quorvel-preview-diagnostics (1).json";
    });
    await expect(exportPreviewDiagnostics()).resolves.toBe("/home/u/Downloads/quorvel-preview-diagnostics (1).json");
    expect(asked).toEqual([[DIAGNOSTICS_METHOD, null]]);
  });

  it("the main window answers the relayed export while its method is registered, and refuses it after", async () => {
    const backend = installFakeBackend({
      commands: {
        get_runtime_info: { value: RUNTIME },
        get_app_memory_usage: usage(5, 6),
        export_preview_diagnostics: { value: "/d/quorvel-preview-diagnostics.json" },
      },
    });
    const context = { pinia: createPinia(), router: {} as Router };
    const stop = registerSettingsRelayMethod(DIAGNOSTICS_METHOD, () => exportPreviewDiagnostics());
    await expect(runSettingsRelayMethod(context, DIAGNOSTICS_METHOD, null)).resolves.toBe("/d/quorvel-preview-diagnostics.json");
    expect(backend.callsOf("export_preview_diagnostics")).toHaveLength(1);
    stop();
    await expect(runSettingsRelayMethod(context, DIAGNOSTICS_METHOD, null)).rejects.toThrow(SETTINGS_RELAY_UNSUPPORTED);
  });
});
