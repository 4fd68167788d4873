// Replay packages in Chromium under the production policy: the container's
// refusals with the browser's own streams and digests, the replay buffer with
// real IndexedDB and Web Locks across pages, and the Kumamoto images drawn from
// GIFs of our own encoder.

import { describe, expect, it } from "vitest";
import { type PageWatch } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { useHarnessSuite } from "./harness/harness-suite";

type Harness = {
  builder: typeof import("../src/replay/testing/qwr-builder");
  fixtures: typeof import("../src/replay/testing/replay-fixtures");
  gif: typeof import("../src/replay/testing/gif-encoder");
  pkg: typeof import("../src/replay/qwr-package");
  importer: typeof import("../src/replay/qwr-import");
  pool: typeof import("../src/replay/qwr-verify-pool");
  replay: typeof import("../src/replay/qwr-replay");
  buffer: typeof import("../src/replay/qwr-buffer");
  scenarios: typeof import("../src/replay/qwr-scenarios");
  colors: typeof import("../src/seismic/nied-color-scale");
};
type Page = typeof globalThis & { __replay: Harness; [key: string]: unknown };

const POLL = { timeout: EVENT_BUDGET_MS };
const suite = useHarnessSuite("replay-harness");

const openHarness = (): Promise<PageWatch> => suite.open();

describe("packages in Chromium", () => {
  it("refuses a short file, an over-long gzip entry, an unreferenced entry, items out of order and an over-long timeline", async () => {
    const { page, pageErrors } = await openHarness();
    const results = await page.evaluate(async () => {
      const { builder, pkg, replay } = (window as unknown as Page).__replay;
      const outcome = async (work: () => Promise<unknown>) => work().then(() => "ok", (reason: Error) => reason.message);
      const open = async (options: Parameters<typeof builder.buildQwr>[0]) => pkg.openQwrPackage(builder.qwrFile(await builder.buildQwr(options)));
      const text = JSON.stringify(Array.from({ length: 50 }, (_, i) => ({ i })));
      const withEvents = (events: unknown[]) =>
        builder.minimalV2({ entries: [{ path: "eew/warnings.json", data: [] }, { path: "timeline.json", data: { version: 1, startAt: 1000, endAt: 2000, events } }] });
      const item = (at: number) => ({ kind: "eew", at, resource: "warnings", path: "eew/warnings.json" });
      return {
        short: await outcome(() => open(builder.minimalV2({ tailAdjust: -1 }))),
        longGzip: await outcome(async () =>
          (await open(builder.minimalV2({ entries: [{ path: "eew/warnings.json", data: text, encoding: "gzip", sizeOverride: text.length - 1 }, builder.minimalV2().entries[1]!] }))).bytes(
            "eew/warnings.json",
          ),
        ),
        unreferenced: await outcome(() => open(builder.minimalV2({ entries: [...builder.minimalV2().entries, { path: "extra/unused.bin", data: "x" }] }))),
        earlier: await outcome(async () => (await open(withEvents([item(1500), item(1400)]))).timeline()),
        tooLong: await outcome(async () => replay.loadQwrReplay(await open(withEvents(Array.from({ length: 200_001 }, () => item(1500)))))),
      };
    });
    expect(results).toEqual({
      short: "此 .qwr 文件无效、版本不支持或内容不完整。",
      longGzip: ".qwr 资料校验失败：eew/warnings.json",
      unreferenced: "此 .qwr 文件无效、版本不支持或内容不完整。",
      earlier: "此 .qwr 文件无效、版本不支持或内容不完整。",
      tooLong: ".qwr 回放资料无效：时间轴过长，请分段导出",
    });
    expect(pageErrors).toEqual([]);
  });

  it("verifies a large package in workers and names the first broken entry, as the page alone does", async () => {
    const { page, pageErrors } = await openHarness();
    const results = await page.evaluate(async () => {
      const { builder, pkg, importer, pool } = (window as unknown as Page).__replay;
      const outcome = async (work: () => Promise<unknown>) => work().then(() => "ok", (reason: Error) => reason.message);
      // Twelve entries of 512 KiB of readings each: over the size at which workers start.
      const part = (i: number) => {
        let text = "";
        for (let j = 0; text.length < 512 * 1024; j += 1) text += `{"id":"s${i}-${j}","pgaGal":${((i * 7919 + j * 104729) % 100000) / 1000}}\n`;
        return text;
      };
      const build = async (edit: (entries: Parameters<typeof builder.buildQwr>[0]["entries"]) => void = () => undefined) => {
        const entries = Array.from({ length: 12 }, (_, i) => ({ path: `stations/part-${i}.json`, data: part(i), encoding: "gzip" as const }));
        edit(entries);
        return pkg.openQwrPackage(
          builder.qwrFile(
            await builder.buildQwr(
              builder.minimalV2({
                entries: [...entries, builder.minimalV2().entries[1]!],
                contents: {
                  stations: [{ id: "parts", format: "quorvel-stations/1", paths: entries.map((entry) => entry.path) }],
                  timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
                },
              }),
            ),
          ),
        );
      };
      const good = await build();
      const heard: number[] = [];
      const inWorkers = await pool.verifyInWorkers(good, 3, async () => void heard.push(heard.length + 1));
      const progress: string[] = [];
      await importer.verifyQwrEntries(good, (_done, _total, text) => progress.push(text));
      // Entry 5 inflates far beyond its size (zeros), entry 9 has a wrong digest.
      const broken = await build((entries) => {
        Object.assign(entries[5]!, { data: new Uint8Array(8 * 1024 * 1024), sizeOverride: 4096 });
        entries[9]!.sha256Override = "0".repeat(64);
      });
      const brokenHeard: number[] = [];
      const pooled = await outcome(() => pool.verifyInWorkers(broken, 3, async () => void brokenHeard.push(brokenHeard.length + 1)));
      const alone = await outcome(() => importer.verifyQwrEntries(broken, undefined, undefined, 0));
      return { workers: pool.verifyWorkerCount(good) >= 2, inWorkers, heard: heard.length, progress: progress.at(-1), progressCount: progress.length, pooled, brokenHeard, alone };
    });
    expect(results).toEqual({
      workers: true,
      inWorkers: 13,
      heard: 13,
      progress: "正在校验 13/13",
      progressCount: 13,
      pooled: ".qwr 资料校验失败：stations/part-5.json",
      brokenHeard: [1, 2, 3, 4, 5],
      alone: ".qwr 资料校验失败：stations/part-5.json",
    });
    expect(pageErrors).toEqual([]);
  });
});

describe("the replay buffer in Chromium", () => {
  it("reads a window before the first checkpoint from the beginning", async () => {
    const { page } = await openHarness();
    const window0 = await page.evaluate(async () => {
      const { buffer, fixtures } = (window as unknown as Page).__replay;
      const frames = Array.from({ length: 90 }, (_, s) => ({
        kind: "stations" as const,
        at: fixtures.T0 + s * 1_000,
        features: fixtures.pixelStations(1).map((f) => ({ ...f, properties: { ...f.properties, pgaGal: s } })),
      }));
      const held = await buffer.bufferReplay(async (sink) => {
        await sink(frames.slice(0, 50));
        return frames.slice(50);
      });
      const early = await held.readWindow(fixtures.T0 + 2_000);
      const late = await held.readWindow(fixtures.T0 + 70_000);
      await held.dispose();
      const names = (await indexedDB.databases()).map((d) => d.name);
      return { early: [early.frames.length, early.frames[0]!.at - fixtures.T0, early.end - fixtures.T0], late: late.frames.map((f) => f.at - fixtures.T0), left: names.includes(held.name) };
    });
    expect(window0.early).toEqual([33, 0, 32_000]);
    expect(window0.late).toEqual([60_000, ...Array.from({ length: 29 }, (_, i) => 61_000 + i * 1_000)]);
    expect(window0.left).toBe(false);
  });

  it("deletes a closed page's buffer on the next replay and leaves a live page's", async () => {
    const start = (watch: PageWatch, uuid: string) =>
      watch.page.evaluate(async (id) => {
        const { buffer, fixtures } = (window as unknown as Page).__replay;
        const held = await buffer.bufferReplay(async () => [{ kind: "stations" as const, at: fixtures.T0, features: fixtures.pixelStations(1) }], undefined, { uuid: id });
        (window as unknown as Page).held = held;
        return held.name;
      }, uuid);
    const live = await openHarness();
    const closing = await openHarness();
    const next = await openHarness();
    const liveName = await start(live, "live-page");
    const closedName = await start(closing, "closed-page");
    await closing.page.close();
    // The browser frees a closed page's locks on its own time: wait until it has.
    const heldLocks = () => next.page.evaluate(async () => ((await navigator.locks.query()).held ?? []).map((lock) => lock.name!).sort());
    await expect.poll(heldLocks, POLL).toEqual([liveName]);
    const nextName = await start(next, "next-page");
    const names = () => next.page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name!).filter((n) => n.startsWith("quorvel-replay-buffer-")).sort());
    await expect.poll(names, POLL).toEqual([liveName, nextName].sort());
    expect(closedName).toBe("quorvel-replay-buffer-closed-page");
    await live.page.evaluate(() => ((window as unknown as Page).held as { dispose(): Promise<void> }).dispose());
    await next.page.evaluate(() => ((window as unknown as Page).held as { dispose(): Promise<void> }).dispose());
  });
});

describe("the offline scenarios in Chromium", () => {
  it("draws the Kumamoto GIFs into station intensities and names an image whose hash is wrong", async () => {
    const { page, pageErrors } = await openHarness();
    const result = await page.evaluate(async () => {
      const { fixtures, gif, pkg, scenarios, colors } = (window as unknown as Page).__replay;
      const scene = await fixtures.kumamotoScene();
      const palette = [colors.niedColorAtIntensity(3), colors.niedColorAtIntensity(5)];
      for (let i = 0; i < scene.images.length; i += 1) {
        const bytes = gif.encodeGif(2, 1, [0, 1], palette);
        scene.images[i]!.base64 = btoa(String.fromCharCode(...bytes));
        scene.images[i]!.sha256 = await pkg.replaySha256(bytes);
      }
      const frames: { kind: string; at: number; features?: { properties: Record<string, unknown> }[] }[] = [];
      await scenarios.decodeKumamotoArchive(scene, undefined, undefined, undefined, (batch) => void frames.push(...(batch as typeof frames)), fixtures.pixelStations(2));
      const stations = frames.filter((f) => f.kind === "stations");
      scene.images[4]!.sha256 = "0".repeat(64);
      const refused = await scenarios.decodeKumamotoArchive(scene, undefined, undefined, undefined, () => {}, fixtures.pixelStations(2)).then(
        () => "ok",
        (reason: Error) => reason.message,
      );
      return {
        count: stations.length,
        first: stations[0]!.features!.map((f) => f.properties.surfaceIntensity),
        last: stations.at(-1)!.features!.map((f) => f.properties.hasData),
        refused,
        name: scene.images[4]!.name,
      };
    });
    expect(result.count).toBe(121);
    expect(result.first).toEqual(["3.0", "5.0"]);
    expect(result.last).toEqual([false, false]);
    expect(result.refused).toBe(`熊本图像校验失败：${result.name}`);
    expect(pageErrors).toEqual([]);
  });

  it("refuses overlapping Ogasawara series and reads 100 gal as intensity 4.94", async () => {
    const { page } = await openHarness();
    const result = await page.evaluate(async () => {
      const { scenarios } = (window as unknown as Page).__replay;
      const start = Date.UTC(2015, 4, 30, 11, 23);
      const scene = (series: unknown[]) => ({ version: 1, eventId: "ogasawara-20150530", startAt: start, endAt: start + 10_000, stations: [{ code: "A", network: "k_NET", latitude: 27, longitude: 142 }], series });
      const overlap = await scenarios
        .decodeOgasawaraArchive(scene([{ code: "A", layer: "surface", startAt: start, pga: [1, 2, 3] }, { code: "A", layer: "surface", startAt: start + 2_000, pga: [4] }]))
        .then(() => "ok", (reason: Error) => reason.message);
      const frames = await scenarios.decodeOgasawaraArchive(scene([{ code: "A", layer: "surface", startAt: start, pga: [100] }]));
      const first = frames[0]!;
      return { overlap, intensity: first.kind === "stations" ? first.features[0]!.properties.intensity : null };
    });
    expect(result).toEqual({ overlap: "小笠原波形值无效或记录重叠", intensity: "4.94" });
  });
});
