// @vitest-environment node
// (the Node environment: its Blob survives IndexedDB's structured clone)
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { QWR_CHANGED_CHANNEL } from "@/platform/storage-inventory";
import { KUMAMOTO_END_MS, KUMAMOTO_START_MS, importQwrFile } from "./qwr-import";
import {
  closeReplayLibrary,
  findReplayPackage,
  listReplayPackages,
  removeReplayPackage,
  requireReplayPackage,
} from "./qwr-library";
import { replaySha256 } from "./qwr-package";
import { registerSettingsRelayMethod, runSettingsRelayMethod } from "@/relay/settings-relay-methods";
import { installQwrUnloadRelay, registerQwrUnloadHook, trackQwrReplay, unloadImportedReplay } from "./qwr-unload";
import { buildQwr, minimalV2, qwrFile, type BuilderOptions } from "./testing/qwr-builder";
import { kumamotoScene as syntheticKumamotoScene } from "./testing/replay-fixtures";

async function clearDatabase(): Promise<void> {
  await closeReplayLibrary();
  await new Promise<void>((resolve, reject) => {
    const request = indexedDB.deleteDatabase("quorvel-replay-packages");
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });
}

beforeEach(clearDatabase);
afterEach(clearDatabase);

const storedBytes = async (scenario: string) => {
  const pkg = await findReplayPackage(scenario);
  return pkg ? new Uint8Array(await pkg.blob.arrayBuffer()) : null;
};

describe("the replay library", () => {
  it("imports, lists by label, exports byte for byte and removes", async () => {
    const first = await buildQwr(minimalV2({ scenario: "scene-b", label: "B 场景" }));
    const second = await buildQwr(minimalV2({ scenario: "scene-a", label: "A 场景" }));
    await importQwrFile(qwrFile(first, "b.qwr"));
    await importQwrFile(qwrFile(second, "A.QWR"));
    expect((await listReplayPackages()).map((item) => item.manifest.scenario)).toEqual(["scene-a", "scene-b"]);
    expect(await storedBytes("scene-b")).toEqual(first);
    await removeReplayPackage("scene-b");
    expect(await findReplayPackage("scene-b")).toBeNull();
    await expect(requireReplayPackage("scene-b")).rejects.toThrow("请先在开发者选项中导入此场景的 .qwr 文件。");
  });

  it("keeps the old package when a re-import fails verification, and replaces it when one passes", async () => {
    const good = await buildQwr(minimalV2({ label: "first" }));
    await importQwrFile(qwrFile(good));
    const broken = await buildQwr(
      minimalV2({
        label: "broken",
        entries: [{ path: "eew/warnings.json", data: "[]", sha256Override: "0".repeat(64) }, minimalV2().entries[1]!],
      }),
    );
    await expect(importQwrFile(qwrFile(broken))).rejects.toThrow(".qwr 资料校验失败：eew/warnings.json");
    expect(await storedBytes("test-scene")).toEqual(good);
    const newer = await buildQwr(minimalV2({ label: "second" }));
    await importQwrFile(qwrFile(newer));
    expect(await storedBytes("test-scene")).toEqual(newer);
  });

  it("announces saves and removals on the channel", async () => {
    // The channel is shared by every test file running in this process, so
    // only this test's own scenario counts.
    const scenario = "announced-scene";
    const listener = new BroadcastChannel(QWR_CHANGED_CHANNEL);
    const heard: string[] = [];
    const two = new Promise<void>((resolve) => {
      listener.onmessage = (message) => {
        if (String(message.data) !== scenario) return;
        heard.push(String(message.data));
        if (heard.length === 2) resolve();
      };
    });
    await importQwrFile(qwrFile(await buildQwr(minimalV2({ scenario }))));
    await removeReplayPackage(scenario);
    await two;
    listener.close();
    expect(heard).toEqual([scenario, scenario]);
  });

  it("refuses a stored package that names another scenario", async () => {
    await importQwrFile(qwrFile(await buildQwr(minimalV2())));
    const pkg = await findReplayPackage("test-scene");
    const db = await new Promise<IDBDatabase>((resolve) => {
      const request = indexedDB.open("quorvel-replay-packages", 1);
      request.onsuccess = () => resolve(request.result);
    });
    await new Promise<void>((resolve) => {
      const transaction = db.transaction("packages", "readwrite");
      transaction.objectStore("packages").put(pkg!.blob, "other-scene");
      transaction.oncomplete = () => resolve();
    });
    db.close();
    await expect(findReplayPackage("other-scene")).rejects.toThrow("本地回放资料与场景不一致。");
  });
});

describe("importing", () => {
  it("refuses a file not named .qwr before reading it", async () => {
    await expect(importQwrFile(qwrFile(new Uint8Array(0), "scene.zip"))).rejects.toThrow("请选择 .qwr 回放文件。");
  });

  it("reports each verified entry", async () => {
    const extra = Array.from({ length: 21 }, (_, i) => ({ path: `eew/w${i}.json`, data: `[${i}]` }));
    const options = minimalV2({
      entries: [...extra, minimalV2().entries[1]!],
      contents: {
        eew: [{ id: "warnings", format: "quorvel-warning/1", paths: extra.map((e) => e.path) }],
        timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
      },
    });
    const texts: string[] = [];
    await importQwrFile(qwrFile(await buildQwr(options)), (_done, _total, text) => texts.push(text));
    expect(texts[0]).toBe("正在校验 1/22");
    expect(texts.at(-1)).toBe("正在校验 22/22");
    expect(texts).toHaveLength(22);
  });

  it.each<[string, number, number, string]>([
    // [case, entry with a wrong digest, entry that does not inflate, failing path]
    ["a wrong digest before a broken stream", 1, 2, "eew/w1.json"],
    ["a broken stream before a wrong digest", 2, 1, "eew/w1.json"],
    ["a wrong digest on the last entry", 3, -1, "eew/w3.json"],
  ])("names the first failing entry when %s", async (_name, wrongDigest, broken, path) => {
    const entries = Array.from({ length: 4 }, (_, i) => ({
      path: `eew/w${i}.json`,
      data: `[${i}]`,
      encoding: "gzip" as const,
      ...(i === wrongDigest ? { sha256Override: "0".repeat(64) } : {}),
      ...(i === broken ? { storedOverride: new Uint8Array([31, 139, 8, 0, 1, 2]) } : {}),
    }));
    const options = minimalV2({
      entries: [...entries, minimalV2().entries[1]!],
      contents: {
        eew: [{ id: "warnings", format: "quorvel-warning/1", paths: entries.map((e) => e.path) }],
        timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
      },
    });
    const texts: string[] = [];
    const failing = Math.min(wrongDigest, broken < 0 ? Infinity : broken);
    await expect(importQwrFile(qwrFile(await buildQwr(options)), (_done, _total, text) => texts.push(text))).rejects.toThrow(`.qwr 资料校验失败：${path}`);
    expect(texts).toEqual(Array.from({ length: failing }, (_, i) => `正在校验 ${i + 1}/5`));
    expect(await listReplayPackages()).toEqual([]);
  });

  it("stops on abort and saves nothing", async () => {
    const controller = new AbortController();
    controller.abort(new Error("cancelled"));
    await expect(importQwrFile(qwrFile(await buildQwr(minimalV2())), undefined, controller.signal)).rejects.toThrow("cancelled");
    expect(await listReplayPackages()).toEqual([]);
  });

  const kumamotoScene = (images: number, edit?: Parameters<typeof syntheticKumamotoScene>[0]) => syntheticKumamotoScene(edit, images);
  const kumamoto = (scene: unknown, range = { startAt: KUMAMOTO_START_MS, endAt: KUMAMOTO_END_MS }): BuilderOptions => ({
    scenario: "kumamoto-20260728",
    entries: [
      { path: "scene.json", data: scene, encoding: "gzip" },
      { path: "timeline.json", data: { version: 1, ...range, events: [] } },
    ],
    contents: {
      stations: [{ id: "scene", format: "kumamoto-nied-images/1", paths: ["scene.json"] }],
      timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
    },
  });

  const ogasawara = (edit: (manifest: Record<string, unknown>) => void = () => undefined) => async (): Promise<BuilderOptions> => {
    const scene = { version: 1, eventId: "ogasawara-20150530", startAt: 1_432_984_980_000, endAt: 1_432_985_100_000, stations: [{ code: "A", network: "k_NET", latitude: 27, longitude: 142 }], series: [] };
    const sceneText = JSON.stringify(scene);
    const manifest: Record<string, unknown> = {
      version: 1,
      sha256: await replaySha256(new TextEncoder().encode(sceneText)),
      startAt: scene.startAt,
      endAt: scene.endAt,
      stations: 1,
    };
    edit(manifest);
    return {
      version: 1,
      scenario: "ogasawara-20150530",
      entries: [
        { path: "manifest.json", data: manifest },
        { path: "scene.json", data: sceneText },
      ],
    };
  };

  it.each([
    ["a complete Kumamoto scene", async () => kumamoto(await kumamotoScene(120)), null],
    ["a Kumamoto scene with 119 images", async () => kumamoto(await kumamotoScene(119)), "熊本离线素材不完整。"],
    ["a Kumamoto image that fails its hash", async () => kumamoto(await kumamotoScene(120, (scene) => (scene.images[9]!.sha256 = "0".repeat(64)))), "熊本图像校验失败：20260728162724.jma_s.gif"],
    ["a Kumamoto report out of order", async () => kumamoto(await kumamotoScene(120, (scene) => scene.reports.reverse())), "熊本 EEW 报次无效"],
    [
      "a Kumamoto timeline of another range",
      async () => kumamoto(await kumamotoScene(120), { startAt: KUMAMOTO_START_MS, endAt: KUMAMOTO_END_MS + 1 }),
      "通用时间轴与场景原始时间范围不一致。",
    ],
    ["a consistent Ogasawara package", ogasawara(), null],
    ["an Ogasawara list of another scene digest", ogasawara((m) => (m.sha256 = "0".repeat(64))), "小笠原波形与资料清单不一致。"],
    ["an Ogasawara list with another station count", ogasawara((m) => (m.stations = 2)), "小笠原波形与资料清单不一致。"],
  ])("checks %s", async (_name, build, failure) => {
    const file = qwrFile(await buildQwr(await build()));
    if (failure === null) {
      await importQwrFile(file);
      expect(await listReplayPackages()).toHaveLength(1);
    } else {
      await expect(importQwrFile(file)).rejects.toThrow(failure);
      expect(await listReplayPackages()).toEqual([]);
    }
  });
});

describe("unloading", () => {
  it("runs the hooks, waits for the tracked replay and shares one operation per id", async () => {
    await importQwrFile(qwrFile(await buildQwr(minimalV2())));
    const calls: string[] = [];
    const release = trackQwrReplay("test-scene");
    const stopHook = registerQwrUnloadHook((scenario) => {
      calls.push(scenario);
      setTimeout(release, 0);
    });
    const first = unloadImportedReplay("test-scene");
    const second = unloadImportedReplay("test-scene");
    expect(second).toBe(first);
    await first;
    stopHook();
    expect(calls).toEqual(["test-scene"]);
    expect(await findReplayPackage("test-scene")).toBeNull();
  });

  it.each([["Upper"], ["-lead"], [""], [42]])("refuses the id %s", async (id) => {
    await expect(unloadImportedReplay(id)).rejects.toThrow("回放资料标识无效。");
  });

  it("keeps the package when a hook fails", async () => {
    await importQwrFile(qwrFile(await buildQwr(minimalV2())));
    const stopHook = registerQwrUnloadHook(() => {
      throw new Error("busy");
    });
    await expect(unloadImportedReplay("test-scene")).rejects.toThrow("无法卸载本机回放资料，请重试。");
    stopHook();
    expect(await findReplayPackage("test-scene")).not.toBeNull();
  });

  it("answers the settings window's unload request in the main window", async () => {
    await importQwrFile(qwrFile(await buildQwr(minimalV2())));
    const stop = installQwrUnloadRelay(registerSettingsRelayMethod);
    const context = {} as Parameters<typeof runSettingsRelayMethod>[0];
    await expect(runSettingsRelayMethod(context, "qwr-unload", "-bad")).rejects.toThrow("回放资料标识无效。");
    expect(await runSettingsRelayMethod(context, "qwr-unload", "test-scene")).toBeNull();
    stop();
    expect(await findReplayPackage("test-scene")).toBeNull();
  });
});
