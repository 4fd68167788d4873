// Per-frame station flush on the shared map at 2,000 stations: the diff
// against the slim copies, the colours set as feature state and the partial
// update (changed icons, and a batch of the order and label texts), with 200,
// 2,000 and no stations changed, against the library's full setData of the
// same 2,000 features in the same run. Times are of the script on the main
// thread (software-rendered frames take tens of ms and are not what is
// measured); the batches that complete the texts in the frames after are
// sent between rounds, untimed, as they are between a feed's frames.
//
// Run: npm run bench:browser (after building the page-policy tool).

import { mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, it } from "vitest";
import { openPage } from "../browser-tests/browser";
import { FIXTURE_PUBLIC_TOKEN } from "../browser-tests/map-fixture/fixture";
import { startMapHarness, type MapHarness } from "../browser-tests/map-fixture/map-harness-server";
import { webDir } from "../browser-tests/page-server";

type Modules = {
  basemap: typeof import("../src/map/mapbox-basemap");
  configuration: typeof import("../src/map/map-configuration");
  display: typeof import("../src/map/station-display");
  feed: typeof import("../src/map/station-feed");
  source: typeof import("../src/map/station-source");
  synthetic: typeof import("../src/map/testing/synthetic-stations");
  view: HTMLElement;
};

const FRAME_MS = 1000 / 60;
const ROUNDS = 40;

let harness: MapHarness;

beforeAll(async () => {
  harness = await startMapHarness("map-harness");
});

afterAll(() => harness?.close());

it("station flush at 2,000 stations", async () => {
  const { browser, server } = harness;
  // Every animation frame, as the page gets them outside the tests.
  const watch = await openPage(browser, server.origin, {}, { everyFrame: true });
  await watch.page.setViewportSize({ width: 800, height: 600 });
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  const figures = await watch.page.evaluate(
    async ({ token, style, rounds }) => {
      const { basemap, configuration, display, feed, source: stationSource, synthetic, view } = (globalThis as unknown as { __map: Modules }).__map;
      const lease = await basemap.acquireObservationMap({
        container: view,
        runtimeConfig: configuration.getMapConfiguration({ accessToken: token, styleUrl: style }),
        projectionMode: "flat",
        maxTileCacheSize: 32,
        initialCamera: { center: [137.5, 38], zoom: 4.5 },
      });
      const map = lease.map;
      const source = map.getSource("observations") as unknown as import("../src/map/station-source").StationGeoJsonSource;
      const stations = (seed: number) => {
        const list = synthetic.syntheticLandStations(2000, seed);
        for (const station of list) display.applyStationDisplay(station.properties, "intensity", false);
        return list;
      };
      // The next frame once the source has taken the previous update (a busy source refuses a patch).
      const nextFrame = async () => {
        do await new Promise((settled) => requestAnimationFrame(() => settled(null)));
        while (source.loaded && !source.loaded());
      };
      const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

      // The feed's paint state: a colour as feature state of the station.
      const paint = feed.stationPaintState(map);
      const state = () => stationSource.stationSourceState(source);
      // What a later frame does: send the order and label texts still waiting.
      const catchUp = async () => {
        while (state().catchUp.size > 0) {
          await nextFrame();
          stationSource.patchStationSource(source, new Map(), paint);
        }
      };
      // Every changed station shows its new colour.
      const checkShown = (changed: ReturnType<typeof stations>, round: number) => {
        for (const feature of changed) {
          const id = feature.properties.id;
          const shown = state().slim.get(id)?.color;
          if (shown !== feature.properties.stationColor) throw new Error(`round ${round}: ${id} shows ${String(shown)}`);
        }
      };

      stationSource.replaceStationSource(source, stations(0), paint);
      await new Promise((settled) => map.once("idle", settled));

      let sentTotal = 0;
      // Round r's stations are round r - 1's with every intensity 0.1 higher and
      // every PGA 1 gal higher (as a strong shake's next second): the colour and
      // the texts of each changed station change, its icon class now and then.
      // `step` 45 moves every value by 4.5 instead, so nearly every icon changes.
      const flush = async (changedCount: number, step = 1) => {
        const times: number[] = [];
        const sent: number[] = [];
        stationSource.replaceStationSource(source, stations(0), paint);
        await new Promise((settled) => map.once("idle", settled));
        for (let round = 1; round <= rounds; round += 1) {
          const changed = stations(round * step).slice(0, changedCount);
          const pending = new Map(changed.map((feature) => [feature.properties.id, feature]));
          await nextFrame();
          const start = performance.now();
          const outcome = stationSource.patchStationSource(source, pending, paint);
          times.push(performance.now() - start);
          if (!outcome.ok) throw new Error(`round ${round} refused`);
          sent.push(outcome.sent);
          checkShown(changed, round);
          // Back to the round's base so the next round changes the same count again.
          await nextFrame();
          stationSource.patchStationSource(source, new Map(stations(round * step).map((feature) => [feature.properties.id, feature])), paint);
          await catchUp();
        }
        return { median: median(times), sent: median(sent) };
      };

      // Every feature queued again with the values the map already has.
      const noneChanged = await (async () => {
        stationSource.replaceStationSource(source, stations(0), paint);
        const times: number[] = [];
        for (let round = 0; round < rounds; round += 1) {
          const pending = new Map(stations(0).map((feature) => [feature.properties.id, feature]));
          await nextFrame();
          const start = performance.now();
          const outcome = stationSource.patchStationSource(source, pending, paint);
          times.push(performance.now() - start);
          sentTotal += outcome.sent + outcome.painted;
        }
        return median(times);
      })();
      const changed200 = await flush(200);
      const changed2000 = await flush(2000);
      const classes2000 = await flush(2000, 45);

      const slim = stations(0).map((feature) => ({ type: "Feature", id: feature.properties.id, geometry: feature.geometry, properties: feature.properties }));
      const referenceTimes: number[] = [];
      const target = map.getSource("observations") as unknown as { setData(data: unknown): unknown };
      for (let round = 0; round < rounds; round += 1) {
        await nextFrame();
        const start = performance.now();
        target.setData({ type: "FeatureCollection", features: slim });
        referenceTimes.push(performance.now() - start);
      }
      lease.release();
      return {
        noneChanged,
        noneSent: sentTotal,
        changed200: changed200.median,
        sent200: changed200.sent,
        changed2000: changed2000.median,
        sent2000: changed2000.sent,
        classes2000: classes2000.median,
        classesSent2000: classes2000.sent,
        reference: median(referenceTimes),
      };
    },
    { token: FIXTURE_PUBLIC_TOKEN, style: `${server.origin}/fixture/style.json`, rounds: ROUNDS },
  );

  const goals = [
    ["200 changed ≤ 15 % of a frame", figures.changed200 <= 0.15 * FRAME_MS],
    ["200 changed ≤ 0.6 × full setData", figures.changed200 <= 0.6 * figures.reference],
    ["2,000 changed ≤ 50 % of a frame", figures.changed2000 <= 0.5 * FRAME_MS],
    ["2,000 changed ≤ 0.3 × full setData", figures.changed2000 <= 0.3 * figures.reference],
    ["none changed: nothing sent", figures.noneSent === 0],
  ] as const;
  const report = [
    "station flush at 2,000 stations (median of " + ROUNDS + " rounds, ms of main-thread script)",
    `  none changed      ${figures.noneChanged.toFixed(3)}  (features sent: ${figures.noneSent})`,
    `  200 changed       ${figures.changed200.toFixed(3)}  (to the source: ${figures.sent200})`,
    `  2,000 changed     ${figures.changed2000.toFixed(3)}  (to the source: ${figures.sent2000})`,
    `  2,000 new classes ${figures.classes2000.toFixed(3)}  (to the source: ${figures.classesSent2000}; every icon changed)`,
    `  full setData ref  ${figures.reference.toFixed(3)}`,
    `  relative to the reference: 200 changed ${(figures.changed200 / figures.reference).toFixed(3)}, 2,000 changed ${(figures.changed2000 / figures.reference).toFixed(3)}`,
    `  machine load average: ${loadavg().map((value) => value.toFixed(1)).join(" ")} (a loaded machine inflates every figure alike)`,
    ...goals.map(([goal, met]) => `  ${met ? "met   " : "MISSED"} ${goal}`),
  ].join("\n");
  console.log(report);
  const out = join(webDir, "bench", "results");
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, "station-flush.json"), JSON.stringify({ ...figures, frameMs: FRAME_MS, goals: Object.fromEntries(goals) }, null, 2) + "\n");
  await watch.page.close();
});
